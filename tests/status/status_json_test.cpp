#include "status/status_json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "status/metrics_text.h"
#include "status/status_feed.h"

namespace {

StatusSnapshot sample() {
    StatusSnapshot snapshot;
    snapshot.name = "Demo Room       ";
    snapshot.description = "Loopback      ";
    snapshot.identifier = 1234;
    snapshot.version = "20161021";
    snapshot.startedMs = 1'800'000'000'000;
    snapshot.takenMs = 1'800'000'090'500;
    StationStatus station;
    station.callsign = "G4ABC";
    station.linkedSinceMs = 1'800'000'001'000;
    station.lastPollMs = 1'800'000'088'007;
    station.address = "192.0.2.10";
    station.port = 42000;
    station.info = std::make_shared<const ysf::GatewayInfo>(ysf::GatewayInfo{
        "M0GAT", 430'125'000, 438'725'000, "IO91wm", "Reading", "HOTSPOT", "1234567"});
    snapshot.stations = std::make_shared<const StatusSnapshot::StationRows>(
        1, std::make_shared<const StationStatus>(station));
    snapshot.lastPollMs = {station.lastPollMs};
    snapshot.transmission = TransmissionStatus{
        "M0XYZ     ", "??????????", "GW1       ", 1'800'000'089'000, 1500, "", "1800000000-7"};
    snapshot.lastHeard.push_back({std::string("2E0\xff\x01ZZ   ", 10), "CQCQCQ    ", "GW2       ",
                                  1'800'000'080'000, 4200, "watchdog", "1800000000-6"});
    snapshot.counters.framesRelayed = 77;
    snapshot.linkedStations = 1;
    snapshot.fanOut.observe(0.0003);
    snapshot.fanOut.observe(0.02);
    return snapshot;
}

TEST(IsoTimeTest, IsUtcToTheMillisecond) {
    EXPECT_EQ(isoTime(0), "1970-01-01T00:00:00.000Z");
    // 90.5 seconds past 08:00:00 gives 08:01:30.500.
    EXPECT_EQ(isoTime(1'800'000'090'500), "2027-01-15T08:01:30.500Z");
}

TEST(StatusJsonTest, HoldsTheDocumentedFieldsAndAddressesOnlyWhenAsked) {
    const auto hidden = statusJson(sample(), false);
    EXPECT_EQ(hidden["schema"], 4);
    EXPECT_EQ(hidden["reflector"]["name"], "Demo Room") << "trimmed; the log keeps the padding";
    EXPECT_EQ(hidden["transmission"]["source"], "M0XYZ");
    EXPECT_EQ(hidden["stations"][0]["info"]["rx_hz"], 430'125'000u);
    EXPECT_EQ(hidden["stations"][0]["info"]["locator"], "IO91wm");
    EXPECT_EQ(hidden["reflector"]["id"], "01234");
    EXPECT_EQ(hidden["reflector"]["uptime_s"], 90);
    EXPECT_EQ(hidden["stations"][0]["callsign"], "G4ABC");
    EXPECT_EQ(hidden["stations"][0]["last_poll"], "2027-01-15T08:01:28.007Z");
    EXPECT_FALSE(hidden["stations"][0].contains("address"));
    EXPECT_FALSE(hidden["stations"][0].contains("port"));
    EXPECT_EQ(hidden["transmission"]["destination"], "??????????");
    EXPECT_EQ(hidden["transmission"]["duration_ms"], 1500);
    EXPECT_EQ(hidden["last_heard"][0]["ended_by"], "watchdog");
    EXPECT_EQ(hidden["counters"]["frames_relayed"], 77);

    const auto shown = statusJson(sample(), true);
    EXPECT_EQ(shown["stations"][0]["address"], "192.0.2.10");
    EXPECT_EQ(shown["stations"][0]["port"], 42000);
}

TEST(StatusJsonTest, WithRoomsEachRoomStationAndTransmissionNamesItsRoom) {
    EXPECT_EQ(statusJson(sample(), false)["rooms"], nullptr) << "one room: no rooms";
    EXPECT_FALSE(statusJson(sample(), false)["stations"][0].contains("room"));

    StatusSnapshot snapshot = sample();
    StationStatus inRoom = *snapshot.stations->at(0);
    inRoom.room = 27;
    inRoom.listens = {27, 92};
    snapshot.stations = std::make_shared<const StatusSnapshot::StationRows>(
        1, std::make_shared<const StationStatus>(inRoom));
    TransmissionStatus heard = snapshot.lastHeard[0];
    heard.room = 27;
    heard.fich = TransmissionFich{3, 0, true, true, 2};
    TransmissionStatus undecoded = heard;
    undecoded.fich = TransmissionFich{0, 0, false, false, 7};
    snapshot.rooms = std::vector<RoomStatus>{
        {0, true, "Home", "", 3, 0, 0, std::nullopt, {}},
        {27, false, "Italia", "Rete italiana", 1, 2, 4, undecoded, {heard}}};
    const auto json = statusJson(snapshot, false);
    EXPECT_EQ(json["stations"][0]["room"], 27);
    EXPECT_EQ(json["stations"][0]["listens"], nlohmann::json({27, 92}));
    ASSERT_EQ(json["rooms"].size(), 2u);
    EXPECT_EQ(json["rooms"][0]["transmission"], nullptr);
    EXPECT_EQ(json["rooms"][0]["home"], true);
    EXPECT_EQ(json["rooms"][1]["home"], false);
    EXPECT_EQ(json["rooms"][1]["number"], 27);
    EXPECT_EQ(json["rooms"][1]["name"], "Italia");
    EXPECT_EQ(json["rooms"][1]["description"], "Rete italiana");
    EXPECT_EQ(json["rooms"][1]["stations"], 1);
    EXPECT_EQ(json["rooms"][1]["listeners"], 2);
    const auto& last = json["rooms"][1]["last_heard"][0];
    EXPECT_EQ(last["room"], 27);
    EXPECT_EQ(last["fich"], nlohmann::json({{"data_type", "voice_full_rate"},
                                            {"call_mode", "group"},
                                            {"narrow", true},
                                            {"frames_failed", 2}}));
    EXPECT_EQ(json["rooms"][1]["transmission"]["fich"], nlohmann::json({{"data_type", nullptr},
                                                                        {"call_mode", nullptr},
                                                                        {"narrow", nullptr},
                                                                        {"frames_failed", 7}}))
        << "no frame of it decoded";

    const std::string text = metricsText(snapshot);
    for (const char* line : {
             "tarnwell_room_stations{room=\"27\"} 1\n",
             "tarnwell_room_listeners{room=\"27\"} 2\n",
             "tarnwell_room_transmission_active{room=\"0\"} 0\n",
             "tarnwell_room_transmission_active{room=\"27\"} 1\n",
             "tarnwell_room_transmissions_total{room=\"27\"} 4\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(metricsText(sample()).find("tarnwell_room_"), std::string::npos);
}

TEST(StatusJsonTest, TheSystemTellsTheProcessAndTheHostOnlyWhenAsked) {
    // The JSON takes the processor time, the memory and the open files from this; the other
    // figures do not appear in it.
    const platform::OwnProcess process{12.5, 0, 14 * 1048576, 0, 9, 1024};
    // The ull suffix matters: 8 << 30 would overflow a 32-bit int.
    const platform::HostFigures host{0.5, 0.25, 0.125, 8ull << 30, 6ull << 30, 3600.9};
    EXPECT_EQ(systemJson(process, std::nullopt),
              nlohmann::json(
                  {{"process",
                    {{"cpu_seconds", 12.5}, {"resident_bytes", 14 * 1048576}, {"open_files", 9}}},
                   {"host", nullptr}}));
    const auto both = systemJson(std::nullopt, host);
    EXPECT_EQ(both["process"], nullptr) << "no /proc";
    EXPECT_EQ(both["host"]["load"], nlohmann::json({0.5, 0.25, 0.125}));
    EXPECT_EQ(both["host"]["available_bytes"], 6ull << 30);
    // Cut to whole seconds, not rounded: 3600.9 gives 3600.
    EXPECT_EQ(both["host"]["uptime_s"], 3600);
}

TEST(StatusJsonTest, AKeptOutSourceShowsNoLinkTimesAndItsReasonNamesAPathOnlyWithAddresses) {
    StatusEvent event;
    event.type = "refused";
    event.station = StationStatus{};
    event.station->callsign = "M0BAD";
    event.rule = "M0BAD";
    event.reason = "block list rule M0BAD (block list line 2): jamming";
    // The two reasons differ only in how they name the list; the one with the file's path is shown
    // when addresses are.
    event.reasonAsLogged = "block list rule M0BAD (/etc/tarnwell/block.list line 2): jamming";
    const auto hidden = eventJson(event, false);
    EXPECT_EQ(hidden["reason"], event.reason);
    EXPECT_FALSE(hidden["station"].contains("linked_since")) << "it never linked";
    EXPECT_FALSE(hidden["station"].contains("last_poll"));
    EXPECT_EQ(eventJson(event, true)["reason"], event.reasonAsLogged);
}

TEST(StatusJsonTest, CallsignBytesThatAreNoTextAreEscapedOrReplacedNeverThrown) {
    const std::string text = jsonText(statusJson(sample(), false));
    EXPECT_NE(text.find("2E0\xef\xbf\xbd\\u0001ZZ"), std::string::npos) << text;
    // Only the transmission is compared, as the last heard source no longer equals the original
    // once its bad byte is replaced.
    EXPECT_EQ(nlohmann::json::parse(text)["transmission"],
              statusJson(sample(), false)["transmission"]);
}

TEST(MetricsTextTest, NamesArePrefixedAndCarryNoCallsignOrAddress) {
    const std::string text = metricsText(sample());
    EXPECT_NE(text.find("tarnwell_linked_stations 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tarnwell_frames_relayed_total 77\n"), std::string::npos);
    // A counter that never moved is still written, as 0.
    EXPECT_NE(text.find("tarnwell_datagrams_received_total{kind=\"poll\"} 0\n"), std::string::npos);
    // Buckets are cumulative: 0.0003 falls within 0.0005, while 0.02 is first added further up, so
    // +Inf holds both.
    EXPECT_NE(text.find("tarnwell_fan_out_seconds_bucket{le=\"0.0005\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("tarnwell_fan_out_seconds_bucket{le=\"+Inf\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("tarnwell_fan_out_seconds_count 2\n"), std::string::npos);
    EXPECT_EQ(text.find("G4ABC"), std::string::npos);
    EXPECT_EQ(text.find("192.0.2.10"), std::string::npos);
}

TEST(MetricsTextTest, OversCountByRadioModelAndTheirJitterAndLossAreHistograms) {
    StatusSnapshot snapshot = sample();
    snapshot.overs.jitterMs.observe(18.5);
    snapshot.overs.jitterMs.observe(0.5);
    snapshot.overs.lossShare.observe(3.0 / 32);
    snapshot.overs.lossShare.observe(0);
    snapshot.overs.byRadioModel = {{"FT-2D", 2}, {"0x2A", 1}};
    snapshot.overs.withoutRadioModel = 4;
    const std::string text = metricsText(snapshot);
    for (const char* line : {"tarnwell_over_jitter_milliseconds_bucket{le=\"1\"} 1\n",
                             "tarnwell_over_jitter_milliseconds_bucket{le=\"20\"} 2\n",
                             "tarnwell_over_jitter_milliseconds_sum 19\n",
                             "tarnwell_over_frames_lost_ratio_bucket{le=\"0\"} 1\n",
                             "tarnwell_over_frames_lost_ratio_bucket{le=\"0.05\"} 1\n",
                             "tarnwell_over_frames_lost_ratio_bucket{le=\"0.1\"} 2\n",
                             "tarnwell_overs_by_radio_model_total{model=\"FT-2D\"} 2\n",
                             "tarnwell_overs_by_radio_model_total{model=\"0x2A\"} 1\n",
                             "tarnwell_overs_by_radio_model_total{model=\"unknown\"} 4\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}

TEST(MetricsTextTest, TellTheBuildTheStartRefusalsByReasonAndTheProcess) {
    StatusSnapshot snapshot = sample();
    snapshot.version = "20161021";
    snapshot.build = "v1-2-gabcdef0";
    // Half a second past the full second, to show that the metric keeps the fraction.
    snapshot.startedMs = 1'700'000'000'500;
    // Counts are indexed by the reason. Only this one is set, yet link_churn must appear below
    // with 0.
    snapshot.counters.refusedBy[static_cast<std::size_t>(RefusalReason::TableFull)] = 3;
    platform::OwnProcess process;
    process.residentBytes = 12'345'678;
    process.openDescriptors = 9;
    const std::string text = metricsText(snapshot, process);
    for (const char* line : {
             "tarnwell_build_info{version=\"20161021\",build=\"v1-2-gabcdef0\"} 1\n",
             "tarnwell_start_time_seconds 1700000000.5\n",
             "tarnwell_refusals_total{reason=\"table_full\"} 3\n",
             "tarnwell_refusals_total{reason=\"link_churn\"} 0\n",
             "process_resident_memory_bytes 12345678\n",
             "process_open_fds 9\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    // Process metrics are written only when the figures are passed in.
    EXPECT_EQ(metricsText(snapshot).find("process_"), std::string::npos);
}

TEST(StatusJsonTest, LinksShowTheirStateRoundTripAndFramesAndTheirHostOnlyWhenAsked) {
    StatusSnapshot snapshot = sample();
    // No links is an empty array, unlike rooms, which are null.
    EXPECT_EQ(statusJson(snapshot, false)["links"], nlohmann::json::array());
    EXPECT_EQ(metricsText(snapshot).find("tarnwell_link_"), std::string::npos)
        << "no link metrics in a room without links";
    snapshot.links.push_back({"europe", "ysf.example.org:42000", true, false, 31'250, 120, 245});
    // This link is down, receive-only and has no measured round trip, so each of these can be told
    // from the first link.
    snapshot.links.push_back({"backup", "[2001:db8::7]:42000", false, true, std::nullopt, 0, 0});
    const auto hidden = statusJson(snapshot, false);
    EXPECT_EQ(hidden["links"][0]["name"], "europe");
    EXPECT_EQ(hidden["links"][0]["state"], "up");
    // The 31'250 microseconds are given three ways: 31 whole milliseconds, the exact microseconds,
    // and 0.03125 seconds in the metrics.
    EXPECT_EQ(hidden["links"][0]["rtt_ms"], 31);
    EXPECT_EQ(hidden["links"][0]["rtt_us"], 31'250);
    EXPECT_EQ(hidden["links"][0]["frames_in"], 120);
    EXPECT_EQ(hidden["links"][0]["frames_out"], 245);
    EXPECT_EQ(hidden["links"][1]["state"], "down");
    EXPECT_EQ(hidden["links"][1]["receive_only"], true);
    EXPECT_TRUE(hidden["links"][1]["rtt_ms"].is_null());
    EXPECT_FALSE(hidden["links"][0].contains("host"));
    EXPECT_EQ(statusJson(snapshot, true)["links"][1]["host"], "[2001:db8::7]:42000");

    const std::string text = metricsText(snapshot);
    for (const char* line : {
             "tarnwell_link_up{link=\"europe\"} 1\n",
             "tarnwell_link_up{link=\"backup\"} 0\n",
             "tarnwell_link_frames_total{link=\"europe\",direction=\"out\"} 245\n",
             "tarnwell_link_round_trip_seconds{link=\"europe\"} 0.03125\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    // An unknown round trip leaves the line out, since a 0 would read as a very fast link.
    EXPECT_EQ(text.find("tarnwell_link_round_trip_seconds{link=\"backup\"}"), std::string::npos);
}

TEST(MetricsTextTest, TheClusterNodesCountThisNodeWithTheOthers) {
    StatusSnapshot snapshot = sample();
    snapshot.cluster = ClusterStatus{};
    snapshot.cluster->node = "a";
    snapshot.cluster->state = "connected";
    const std::string alone = metricsText(snapshot);
    // The list of nodes holds the others only, so an empty list means 1 and the two added below
    // make 3.
    EXPECT_NE(alone.find("tarnwell_cluster_nodes 1\n"), std::string::npos) << alone;
    snapshot.cluster->nodes.push_back(NodeStatus{"b", 0, nullptr, 0});
    snapshot.cluster->nodes.push_back(NodeStatus{"c", 0, nullptr, 0});
    EXPECT_NE(metricsText(snapshot).find("tarnwell_cluster_nodes 3\n"), std::string::npos);
}

TEST(MetricsTextTest, TheRunningProcessIsReadFromProc) {
    const auto process = platform::readOwnProcess();
    // Needs a system with /proc; elsewhere there would be nothing to read.
    ASSERT_TRUE(process);
    EXPECT_GT(process->residentBytes, 0u);
    // More than standard input, output and error, which a process normally has open.
    EXPECT_GT(process->openDescriptors, 2u);
    // The start is in seconds since the Unix epoch; a count since boot would be far smaller.
    EXPECT_GT(process->startTimeSeconds, 1.6e9);
}

StatusEvent eventAt(const char* type, int64_t timeMs) {
    StatusEvent event;
    event.type = type;
    event.timeMs = timeMs;
    return event;
}

TEST(StatusFeedTest, ReadersGetTheEventsInOrderAndTheOldestGoWhenTheyFallBehind) {
    StatusFeed feed;
    for (int i = 0; i < 3; ++i) {
        feed.push(eventAt("link", i));
    }
    feed.flush();
    uint64_t sequence = 0;
    bool missed = false;
    const auto first = feed.eventsAfter(sequence, 0, missed);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[2].timeMs, 2);
    EXPECT_EQ(sequence, 3u);
    // The first read moved the sequence to 3, so there is nothing after it until more is pushed.
    EXPECT_TRUE(feed.eventsAfter(sequence, 0, missed).empty());

    // Ten more than the feed can keep, on top of the three already read.
    for (std::size_t i = 0; i < StatusFeed::EVENT_CAPACITY + 10; ++i) {
        feed.push(eventAt("unlink", static_cast<int64_t>(i)));
    }
    feed.flush();
    const auto later = feed.eventsAfter(sequence, 0, missed);
    EXPECT_EQ(later.size(), StatusFeed::EVENT_CAPACITY);
    EXPECT_TRUE(missed) << "the reader is told that it missed some";
    // The first ten of this batch, with times 0 to 9, were pushed out before the reader came back.
    EXPECT_EQ(later.front().timeMs, 10);
    // Drops are counted whether or not they were read: the first 3 and 10 of the later ones. The
    // reader itself missed just those 10.
    EXPECT_EQ(feed.eventsDropped(), 13u);
}

TEST(StatusFeedTest, AReaderThatLeavesEndsItsWaitWithoutAnEvent) {
    const StatusFeed feed;
    std::atomic<bool> leaving{false};
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        uint64_t sequence = 0;
        bool missed = false;
        // Six times longer than the test waits for it: only leaving can end it in time.
        EXPECT_TRUE(feed.eventsAfter(sequence, 30'000, missed, leaving).empty());
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    feed.endWaits();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned) << "a wake without leaving goes on waiting";
    leaving = true;
    feed.endWaits();
    for (int waits = 0; waits < 500 && !returned; ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(returned);
    reader.join();
}

}  // namespace
