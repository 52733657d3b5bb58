#include "status/history_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/helpers/temp_dir.h"

namespace {

TransmissionStatus heard(const char* source, int64_t startedMs, const char* endedBy,
                         const char* id) {
    return {source, "CQCQCQ    ", "GW1       ", startedMs, 2400, endedBy, id};
}

TEST(HistoryFileTest, ReadsBackWhatItWroteAndNothingWithoutAFile) {
    const TempDir dir;
    std::string problem;
    const auto none = HistoryFile::read(dir.path() + "/none.json", problem);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->lastHeard.empty());

    const std::vector<TransmissionStatus> list = {
        heard("G4ABC     ", 1'800'000'001'250, "end", "9-2"),
        heard("M0XYZ", 1'800'000'000'000, "watchdog", "9-1")};
    const std::string path = dir.write("history.json", HistoryFile::text({list, {}, {}, 0}));
    const auto back = HistoryFile::read(path, problem);
    ASSERT_TRUE(back) << problem;
    const auto& heardBack = back->lastHeard;
    ASSERT_EQ(heardBack.size(), 2u);
    EXPECT_EQ(heardBack[0].source, "G4ABC") << "kept as the API shows it";
    EXPECT_EQ(heardBack[0].startedMs, 1'800'000'001'250);
    EXPECT_EQ(heardBack[0].durationMs, 2400);
    EXPECT_EQ(heardBack[1].endedBy, "watchdog");
    EXPECT_EQ(heardBack[1].id, "9-1");
    EXPECT_EQ(back->savedMs, 0) << "a file that does not say when";
}

// With rooms: each over's room, FICH and cut, the kept-out rows and the stations' places.
TEST(HistoryFileTest, KeepsTheRoomsOfOversAndStationsAndTheKeptOutRows) {
    const TempDir dir;
    History kept;
    TransmissionStatus cut = heard("IT9ABC", 1'800'000'001'250, "watchdog", "9-3");
    cut.room = 27;
    cut.fich = TransmissionFich{2, 0, true, true, 4};
    cut.cutBy = "talk_timeout";
    OverRadio radio;
    radio.source = "IT9RAD";
    radio.radioId = "12345";
    radio.model = "0x2A";
    radio.modelSureness = "unknown";
    radio.position = OverRadio::Position{-39.81367, -73.239, 1'800'000'001'000, 1};
    radio.unitsFailed = 3;
    cut.radio = radio;
    cut.quality = OverQuality{32, 30, 3, 1, 1, 2, 18.5};
    kept.lastHeard = {cut, heard("G4ABC", 1'800'000'000'000, "end", "9-2")};
    StatusEvent refused;
    refused.type = "refused";
    refused.timeMs = 1'800'000'002'000;
    refused.station = StationStatus{};
    refused.station->callsign = "G4GW";
    refused.station->room = 92;
    refused.source = "M0BAD";
    refused.reason = "a block list rule";
    StatusEvent rateLimited = refused;
    rateLimited.type = "rate_limited";
    kept.keptOut = {refused, rateLimited};
    kept.places = {{"G4GW      ", "127.0.0.1:42100", 27, 92, {92, 27}}};
    kept.savedMs = 1'800'000'003'000;
    std::string problem;
    const auto back =
        HistoryFile::read(dir.write("history.json", HistoryFile::text(kept)), problem);
    ASSERT_TRUE(back) << problem;
    ASSERT_EQ(back->lastHeard.size(), 2u);
    EXPECT_EQ(back->lastHeard[0].room, 27);
    ASSERT_TRUE(back->lastHeard[0].fich);
    EXPECT_EQ(back->lastHeard[0].fich->dataType, 2);
    EXPECT_TRUE(back->lastHeard[0].fich->narrow);
    EXPECT_EQ(back->lastHeard[0].fich->failed, 4u);
    EXPECT_EQ(back->lastHeard[0].cutBy, "talk_timeout");
    EXPECT_EQ(back->lastHeard[0].radio, radio) << "what the radio said, as it was";
    EXPECT_EQ(back->lastHeard[0].quality, cut.quality) << "how well it came through";
    EXPECT_FALSE(back->lastHeard[1].room) << "an over of no room";
    EXPECT_FALSE(back->lastHeard[1].radio);
    EXPECT_FALSE(back->lastHeard[1].quality) << "a run before the quality was measured";
    ASSERT_EQ(back->keptOut.size(), 1u) << "only the kinds that are kept";
    EXPECT_EQ(back->keptOut[0].source, "M0BAD");
    EXPECT_EQ(back->keptOut[0].station->callsign, "G4GW");
    EXPECT_EQ(back->keptOut[0].station->room, 92);
    EXPECT_EQ(back->keptOut[0].timeMs, 1'800'000'002'000);
    EXPECT_EQ(back->places, kept.places);
    EXPECT_EQ(back->savedMs, kept.savedMs);
}

TEST(HistoryFileTest, AFileThatIsNoHistoryIsSaidSoAndTakenForNothing) {
    const TempDir dir;
    // Each text fails one level deeper: no JSON, no object, no array, an entry without its fields,
    // and a complete entry whose start is not a time. A single bad entry is enough to refuse the
    // file.
    for (const char* text :
         {"not json", "[]", "{\"last_heard\": 3}", "{\"last_heard\": [{\"source\": \"G4ABC\"}]}",
          "{\"last_heard\": [{\"id\": \"1\", \"source\": \"A\", \"destination\": "
          "\"B\", \"gateway\": \"C\", \"started\": \"yesterday\", "
          "\"duration_ms\": 1, \"ended_by\": \"end\"}]}"}) {
        std::string problem;
        EXPECT_FALSE(HistoryFile::read(dir.write("bad.json", text), problem)) << text;
        EXPECT_FALSE(problem.empty()) << text;
    }
}

TEST(HistoryFileTest, WritesTheFeedsListWhenItChangesAndOnStop) {
    const TempDir dir;
    StatusFeed feed;
    const std::string path = dir.path() + "/history.json";
    auto snapshot = std::make_shared<StatusSnapshot>();
    snapshot->lastHeard = {heard("G4ABC", 1'800'000'000'000, "end", "1-1")};
    feed.publish(snapshot);
    {
        HistoryFile history(feed, path);
        history.start();
        for (int waited = 0; waited < 5000 && !std::filesystem::exists(path); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(std::filesystem::exists(path)) << "written within a second or so";
        auto next = std::make_shared<StatusSnapshot>(*snapshot);
        next->lastHeard.insert(next->lastHeard.begin(),
                               heard("M0XYZ", 1'800'000'005'000, "end", "1-2"));
        feed.publish(next);
    }
    std::string problem;
    const auto back = HistoryFile::read(path, problem);
    ASSERT_TRUE(back) << problem;
    ASSERT_EQ(back->lastHeard.size(), 2u) << "the stop writes what changed since";
    EXPECT_EQ(back->lastHeard[0].source, "M0XYZ");
    EXPECT_GT(back->savedMs, 1'700'000'000'000) << "and when it stopped";
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

// The writer's thread logs nothing (only the loop writes the log): it counts what failed.
TEST(HistoryFileTest, AWriteThatFailsIsCountedForTheLoopToSay) {
    const TempDir dir;
    StatusFeed feed;
    const std::string path = dir.path() + "/history.json";
    // A directory in the file's place makes the write fail whatever rights the test runs with.
    std::filesystem::create_directory(path);
    auto snapshot = std::make_shared<StatusSnapshot>();
    snapshot->lastHeard = {heard("G4ABC", 1'800'000'000'000, "end", "1-1")};
    feed.publish(snapshot);
    HistoryFile history(feed, path);
    history.start();
    for (int waited = 0; waited < 5000 && history.writeFailures() == 0; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // At least one, as the writer may have tried again before it is stopped.
    EXPECT_GE(history.writeFailures(), 1u);
    history.stop();
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
