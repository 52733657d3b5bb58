#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "network/gateway_options.h"
#include "network/packets.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/radio_over.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"
#include "tools/station/radio_frames.h"
#include "tools/station/station_socket.h"

namespace {

using ::testing::HasSubstr;

// The dashboard of a real tarnwell in headless Chromium, driven through the DevTools protocol
// by tests/e2e/browser_probe.py: the page follows the event stream as a reader's would.
class DashboardBrowserTest : public ::testing::Test {
  protected:
    // Runs after the derived fixture is built, so the virtual moreConfiguration() reaches its
    // override and may already write into `dir`. A skip or a failed assertion here keeps the test
    // body from running, though TearDown() still follows.
    void SetUp() override {
        chromium = findChromium();
        if (chromium.empty()) {
            GTEST_SKIP() << "no chromium on the PATH (apt-get install chromium), nor "
                            "TARNWELL_CHROMIUM";
        }
        // M0BAD is the callsign the tests poll with to get a "refused" row; the file has to exist
        // before the configuration that names it is handed to the process.
        const std::string blocked = dir.write("block.list", "M0BAD\n");
        std::string complaint;
        // SingleTalker=1 is what makes a second gateway's frames show as held back while another
        // talks. All stations share the loopback address, up to 130 of them, so the per-address
        // and rate settings must let them in. moreConfiguration() comes last because it may open a
        // new section, which would swallow any [Status] line after it.
        reflector = startTarnwell(
            dir.path(),
            TestConfig{
                "Name=Browser Test\nDescription=Loopback", 2, 2, dir.path(), port,
                "RelayAfterPolls=1\nMaxPacketRate=0\nMaxStationsPerAddress=0\nSingleTalker=1\n["
                "Access]\nBlockList=" +
                    blocked +
                    "\n[Status]\nAllowOrigin=http://localhost:" + std::to_string(otherPort) +
                    "\nCallsignLinks=https://www.qrz.com/db/%s\nPort=" + std::to_string(httpPort) +
                    "\n" + moreConfiguration()}
                .text(),
            complaint);
        ASSERT_TRUE(reflector) << complaint;
    }

    void TearDown() override {
        // Null when SetUp() skipped for want of a browser or the process did not start.
        if (reflector) {
            reflector->stop();
        }
    }
    // Lines after the [Status] section's, for a fixture of another configuration.
    virtual std::string moreConfiguration() { return ""; }

    std::string page() const { return "http://127.0.0.1:" + std::to_string(httpPort) + "/"; }

    // The probe on `url`, running `plan`; the caller waits for its lines.
    std::unique_ptr<ChildProcess> probe(const std::string& url, int width, int height,
                                        const nlohmann::json& plan) {
        // The counter gives each probe of a test a browser path of its own: the first gets
        // "/browser1", a second "/browser2". The whole plan travels as one argument, so its quotes
        // and spaces need no shell escaping.
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{
                "python3", std::string(TARNWELL_SOURCE_DIR) + "/tests/e2e/browser_probe.py",
                chromium, dir.path() + "/browser" + std::to_string(++probes), url,
                std::to_string(width), std::to_string(height), plan.dump()},
            dir.path());
    }

    // The probe's printed values, once it ended (within `ms`).
    static std::vector<nlohmann::json> values(ChildProcess& run, int ms) {
        // EXPECT and not ASSERT, since an ASSERT can't return from a function that yields a value.
        // A probe that failed or ran out of time still gives the lines it printed, so callers
        // assert the size before they index.
        EXPECT_EQ(run.wait(ms), 0) << run.standardError();
        std::vector<nlohmann::json> lines;
        std::string out = run.standardOutput();
        // Cuts the output at its newlines. For {"value": true} and {"value": 3}, each with its
        // newline, the first end is 15, the next start 16, the second end 28, and the search from
        // 29 finds nothing. Text after the last newline is left out, so a half-written line is not
        // parsed.
        for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            // A line without "value" yields null; one that is not JSON throws and ends the test.
            lines.push_back(nlohmann::json::parse(out.substr(start, end - start))["value"]);
        }
        return lines;
    }

    // Links stations G4S100, G4S101 and so on, waiting for each to be accepted before the next.
    // The caller keeps the returned sockets, in the order of their callsigns, so index i can later
    // poll as G4S(100 + i).
    std::vector<std::unique_ptr<StationSocket>> linkStations(int count, int spacingMs) {
        std::vector<std::unique_ptr<StationSocket>> stations;
        for (int i = 0; i < count; ++i) {
            stations.push_back(std::make_unique<StationSocket>(loopback(port)));
            EXPECT_TRUE(linkAs(*stations.back(), "G4S" + std::to_string(100 + i), 5000));
            std::this_thread::sleep_for(std::chrono::milliseconds(spacingMs));
        }
        return stations;
    }

    // As the first step of a plan it prints the first true value, which tests wait for before they
    // send traffic.
    static constexpr const char* LIVE = "document.getElementById('link').textContent === 'live'";

    std::string chromium;
    // Declared ahead of `reflector`, and so destroyed after it: the process object is gone before
    // the directory it works in.
    TempDir dir;
    uint16_t port = freeUdpPort();
    uint16_t httpPort = freeTcpPort();
    // Chosen with the other ports at construction, because AllowOrigin must name it before any
    // server listens there.
    uint16_t otherPort = freeTcpPort();
    int probes = 0;
    // Empty until SetUp() has started the process.
    std::unique_ptr<ChildProcess> reflector;
};

// The page is open before the burst, so the 40 links reach it as updates and not in its first
// load. The skip then stands for a quiet spell of 70 s, after which the 40 cells must still read
// under 30 s.
TEST_F(DashboardBrowserTest, TheCountFollowsABurstOfLinksAndTheAgoCellsStayTrueThroughAQuietSpell) {
    const auto run = probe(
        page(), 1280, 800,
        nlohmann::json::array(
            {{{"wait", LIVE}, {"timeout_ms", 60000}},
             {{"wait", "document.getElementById('count').textContent === '40'"},
              {"timeout_ms", 20000}},
             {{"eval", "tarnwellTest.skip(70000)"}},
             {{"wait",
               "[...document.querySelectorAll('td.ago')].length === 40 && "
               "[...document.querySelectorAll('td.ago')].every((c) => /^\\d+ s ago$/.test("
               "c.textContent) && parseInt(c.textContent) < 30)"},
              {"timeout_ms", 5000}},
             {{"eval", "[...document.querySelectorAll('td.ago')].map((c) => c.textContent)"}}}));
    // Holds the burst back until the page reports itself live.
    ASSERT_TRUE(run->waitForOutput("\"value\": true", 60000)) << run->standardError();
    // 40 links at least 30 ms apart take 1.2 s or more, well inside the plan's 20 s for the count.
    const auto stations = linkStations(40, 30);
    const auto seen = values(*run, 40000);
    // The skip prints a value too, so five steps give five values, and the checks below use the
    // plan's own indexes.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1], true) << "the count reached 40 with the burst";
    EXPECT_EQ(seen[3], true) << "70 s without an event: " << seen[4].dump();
}

// Stations that poll every second: their "last poll" stays within a second or two of the truth
// through the page's 10 s between fetches of the whole document.
TEST_F(DashboardBrowserTest, TheLastPollsStayTrueBetweenFetchesOfTheDocument) {
    const auto stations = linkStations(3, 0);
    // The second step is a timer: its first evaluation stores the time in window.since, and later
    // ones turn true once 8000 ms have passed. That reads the cells late in the 10 s between
    // fetches, when an error would have had time to grow. Its 12 s limit leaves room beyond the 8
    // s.
    const auto run =
        probe(page(), 1280, 800,
              nlohmann::json::array(
                  {{{"wait", LIVE}, {"timeout_ms", 60000}},
                   {{"wait",
                     "(window.since = window.since || performance.now()) && "
                     "performance.now() - window.since > 8000"},
                    {"timeout_ms", 12000}},
                   {{"eval",
                     "Math.max(...[...document.querySelectorAll('#stations td.ago')].map((c) => "
                     "parseInt(c.textContent)))"}}}));
    // Until the probe has read the page, about 10 s after it loaded.
    for (int second = 0; second < 90; ++second) {
        for (std::size_t i = 0; i < stations.size(); ++i) {
            stations[i]->send(pollPacket("G4S" + std::to_string(100 + i)));
        }
        // This wait both paces the polls at one a second and ends them: it gives -1 while the
        // probe runs and the exit code once it has ended. The 90 rounds are an upper bound.
        if (run->wait(1000) != -1) {
            break;
        }
    }
    const auto seen = values(*run, 30000);
    ASSERT_EQ(seen.size(), 3u);
    // The largest of the three cells. With a poll a second and parseInt dropping fractions a true
    // figure is 0 or 1, and 2 leaves a second for delays.
    EXPECT_LE(seen[2].get<int>(), 2) << "8 s after the page's fetch";
}

// For 30 s of an over, with stations that poll every second and an over heard before it,
// the page's figures against the API's, fetched by the page itself each second: the on-air
// length and the last heard length at most 1 s apart, each station's last poll at most 1.5 s:
// a poll reaches the page in the polls event of its second, at most a second later, and is
// shown to the nearest second.
TEST_F(DashboardBrowserTest, TheFiguresAgreeWithTheApiWithinASecondForHalfAMinute) {
    const auto stations = linkStations(3, 0);
    const StationSocket talker(loopback(port));
    ASSERT_TRUE(linkAs(talker, "G4ABC", 5000));
    const std::string compare = R"JS((async () => {
      const worst = {on_air: 0, ago: 0, length: 0, samples: 0};
      const seconds = (text) => parseFloat(text);
      for (let i = 0; i < 30; ++i) {
        await new Promise((done) => setTimeout(done, 1000));
        const api = await (await fetch("api/status", {cache: "no-store"})).json();
        const served = Date.parse(api.reflector.served);
        const dur = document.querySelector("#talker .dur");
        if (!api.transmission || !dur) return "no over on air at sample " + i;
        worst.on_air = Math.max(worst.on_air, Math.abs(seconds(dur.textContent) -
                                (served - Date.parse(api.transmission.started)) / 1000));
        for (const s of api.stations) {
          const cell = document.querySelector(`#stations tr[data-id="${s.id}"] td.ago`);
          if (!cell) return "no row of " + s.callsign;
          worst.ago = Math.max(worst.ago, Math.abs(seconds(cell.textContent) -
                               (served - Date.parse(s.last_poll)) / 1000));
        }
        const heard = document.querySelector("#heardRows tr td:nth-child(6)");
    worst.length = Math.max(
        worst.length, Math.abs(seconds(heard.textContent) - api.last_heard[0].duration_ms / 1000));
    ++worst.samples;
}
return worst;
})())JS";
    const auto run =
        probe(page(), 1280, 800,
              nlohmann::json::array(
                  {{{"wait", LIVE}, {"timeout_ms", 60000}},
                   {{"wait", "document.querySelectorAll('#heardRows .tag.ended').length === 1"},
                    {"timeout_ms", 10000}},
                   {{"wait", "!!document.querySelector('#talker .dur')"}, {"timeout_ms", 5000}},
                   // Once the stations have polled a few times since the over began.
                   {{"sleep_ms", 3000}},
                   {{"eval", compare}, {"timeout_ms", 45000}}}));
    ASSERT_TRUE(run->waitForOutput("\"value\": true", 60000)) << run->standardError();
    // An over of 1.4 s heard, then one that lasts.
    const auto frame = ysf::makeDataPacket("G4ABC", "2E0TLK", "CQCQCQ", 0);
    const auto last =
        ysf::makeDataPacket("G4ABC", "2E0TLK", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
    for (int i = 0; i < 14; ++i) {
        talker.send(frame.data(), frame.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    talker.send(last.data(), last.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int tenth = 0; tenth < 600 && run->wait(0) == -1; ++tenth) {
        talker.send(frame.data(), frame.size());
        if (tenth % 10 == 0) {
            for (std::size_t i = 0; i < stations.size(); ++i) {
                stations[i]->send(pollPacket("G4S" + std::to_string(100 + i)));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto seen = values(*run, 30000);
    ASSERT_EQ(seen.size(), 4u);
    const nlohmann::json& worst = seen[3];
    ASSERT_TRUE(worst.is_object()) << worst.dump();
    EXPECT_EQ(worst["samples"], 30);
    EXPECT_LE(worst["on_air"].get<double>(), 1.0) << worst.dump();
    EXPECT_LE(worst["ago"].get<double>(), 1.5) << worst.dump();
    EXPECT_LE(worst["length"].get<double>(), 1.0) << worst.dump();
}

// A big room is listed a hundred stations at a time: the pages, and a filter that starts
// again at the first.
TEST_F(DashboardBrowserTest, ABigRoomIsListedAHundredStationsAPage) {
    // Callsigns G4S100 to G4S229, which is why the filter "G4S21" further down matches exactly
    // ten.
    const auto stations = linkStations(130, 0);
    // Three facts in one value: the rows in the table, the pager's text, and whether the pager is
    // hidden.
    const std::string shown =
        "[document.querySelectorAll('#stations tr').length, "
        "document.getElementById('pageText').textContent, "
        "getComputedStyle(document.getElementById('stationPager')).display === 'none']";
    // The steps build on one another. The click leaves the page on the second hundred, the
    // disabled check reads that state, and the filter is typed from there, so its result also
    // shows the list going back to its start.
    const auto run =
        probe(page(), 1280, 800,
              nlohmann::json::array(
                  {{{"wait", LIVE}, {"timeout_ms", 60000}},
                   {{"wait", "document.getElementById('stationCount').textContent === '130'"},
                    {"timeout_ms", 20000}},
                   {{"eval", shown}},
                   {{"eval", "document.getElementById('nextPage').click(); " + shown}},
                   {{"eval", "document.getElementById('nextPage').disabled"}},
                   {{"eval",
                     "const f = document.getElementById('filter'); f.value = 'G4S21'; "
                     "f.dispatchEvent(new Event('input')); " +
                         shown}}}));
    const auto seen = values(*run, 90000);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[2], nlohmann::json::parse("[100, \"1–100 of 130\", false]"));
    // 130 stations less the first 100 leave 30 rows, numbered 101 to 130.
    EXPECT_EQ(seen[3], nlohmann::json::parse("[30, \"101–130 of 130\", false]"));
    EXPECT_EQ(seen[4], true) << "the last page";
    // Ten matches fit on one page, so the last value is true: the pager is hidden.
    EXPECT_EQ(seen[5], nlohmann::json::parse("[10, \"1–10 of 10\", true]"))
        << "G4S210 to G4S219, on one page";
}

TEST_F(DashboardBrowserTest, TalkingNowFollowsTheEventStreamAndKeptOutTrafficHasAListOfItsOwn) {
    const StationSocket talker(loopback(port));
    const StationSocket other(loopback(port));
    const StationSocket refused(loopback(port));
    ASSERT_TRUE(linkAs(talker, "G4ABC", 5000));
    ASSERT_TRUE(linkAs(other, "M0XYZ", 5000));
    const auto run = probe(
        page(), 1280, 800,
        nlohmann::json::array(
            {{{"wait", LIVE}, {"timeout_ms", 60000}},
             {{"wait", "(document.querySelector('#talker .call') || {}).textContent === '2E0TLK'"},
              {"timeout_ms", 3000}},
             {{"wait", "/^\\d+\\.\\d s$/.test(document.querySelector('#talker .dur').textContent)"},
              {"timeout_ms", 3000}},
             {{"wait",
               "[...document.querySelectorAll('#stations .onair')].map((m) => "
               "m.closest('td').textContent).join() === 'G4ABC'"},
              {"timeout_ms", 3000}},
             {{"wait",
               "[...document.querySelectorAll('#keptRows .tag')].map((t) => t.textContent)"
               ".join() .includes('held back')"},
              {"timeout_ms", 5000}},
             {{"wait",
               "[...document.querySelectorAll('#keptRows .tag')].map((t) => t.textContent)"
               ".join().includes('refused')"},
              {"timeout_ms", 5000}},
             {{"eval", "document.querySelector('#stations a.call').href"}}}));
    ASSERT_TRUE(run->waitForOutput("\"value\": true", 60000)) << run->standardError();
    std::atomic<bool> talking{true};
    std::thread frames([&] {
        const auto frame = ysf::makeDataPacket("G4ABC", "2E0TLK", "CQCQCQ", 0);
        for (int i = 0; i < 100 && talking; ++i) {
            talker.send(frame.data(), frame.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cut = ysf::makeDataPacket("M0XYZ", "M0XYZ", "CQCQCQ", 0);
    other.send(cut.data(), cut.size());
    other.send(cut.data(), cut.size());
    refused.send(pollPacket("M0BAD"));
    const auto seen = values(*run, 40000);
    talking = false;
    frames.join();
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[1], true) << "Talking now from the stream";
    EXPECT_EQ(seen[2], true) << "its length in tenths of a second";
    EXPECT_EQ(seen[3], true) << "the gateway that carries the over is marked in the list";
    EXPECT_EQ(seen[4], true) << "a held-back row";
    EXPECT_EQ(seen[5], true) << "a refused row";
    EXPECT_THAT(seen[6].get<std::string>(), HasSubstr("https://www.qrz.com/db/G4"));
}

// The 59 stations are linked before the page opens, so the plan needs no live step: the count may
// come from the first load. The order of the sections is judged by the top edges of their boxes,
// as laid out at 390 px.
TEST_F(DashboardBrowserTest, OnAPhoneNothingScrollsSidewaysAndTheAirAndLastHeardComeFirst) {
    const auto stations = linkStations(59, 0);
    const auto run =
        probe(page(), 390, 844,
              nlohmann::json::array(
                  {{{"wait", "document.getElementById('count').textContent === '59'"},
                    {"timeout_ms", 20000}},
                   {{"eval", "document.documentElement.scrollWidth"}},
                   {{"eval",
                     "document.getElementById('heard').getBoundingClientRect().top < "
                     "document.getElementById('list').getBoundingClientRect().top"}},
                   {{"eval",
                     "document.getElementById('air').getBoundingClientRect().top < "
                     "document.getElementById('heard').getBoundingClientRect().top"}}}));
    const auto seen = values(*run, 40000);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], true);
    EXPECT_LE(seen[1].get<int>(), 390) << "no horizontal scroll at 390 px";
    EXPECT_EQ(seen[2], true) << "Last heard before the station list";
    EXPECT_EQ(seen[3], true) << "On air first";
}

// Last heard with a transmission, a held-back and a refused row, read on a phone and a desktop.
TEST_F(DashboardBrowserTest, LastHeardFitsEachTimeOnOneLineAndNamesRouteTagAndZone) {
    const StationSocket talker(loopback(port));
    const StationSocket other(loopback(port));
    const StationSocket refused(loopback(port));
    ASSERT_TRUE(linkAs(talker, "G4ABC", 5000));
    ASSERT_TRUE(linkAs(other, "M0XYZ", 5000));
    for (int i = 0; i < 5; ++i) {
        const auto frame = ysf::makeDataPacket("G4ABC", "2E0TLK", "CQCQCQ", i == 4 ? 1 : 0);
        talker.send(frame.data(), frame.size());
        if (i == 2) {
            const auto held = ysf::makeDataPacket("M0XYZ", "M0XYZ", "CQCQCQ", 0);
            other.send(held.data(), held.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    refused.send(pollPacket("M0BAD"));
    const std::string rows = "[...document.querySelectorAll('#heardRows tr, #keptRows tr')]";
    const nlohmann::json checks = nlohmann::json::array(
        {{{"wait", rows + ".length === 3"}, {"timeout_ms", 20000}},
         {{"eval",
           rows + ".every((tr) => { const r = document.createRange(); "
                  "r.selectNodeContents(tr.querySelector('td.clock')); "
                  "return new Set([...r.getClientRects()].map((box) => Math.round(box.top))).size "
                  "=== 1; })"}},
         {{"eval",
           "[...document.querySelectorAll('#heardRows .tag, #keptRows .tag')].every((t) => "
           "t.getBoundingClientRect().right <= "
           "t.closest('table').getBoundingClientRect().right + 0.5)"}},
         {{"eval", "document.documentElement.scrollWidth"}},
         {{"eval",
           "[...document.querySelectorAll('#heardRows .route:not(.radio), #keptRows "
           ".route:not(.radio)')].map((r) => "
           "getComputedStyle(r).display === 'none' ? '' : r.textContent).join('|')"}},
         {{"eval",
           "document.getElementById('zone').click(); "
           "[...document.querySelectorAll('#heardRows td.clock, #keptRows td.clock')].every((td) "
           "=> "
           "td.title.endsWith(' ' + zoneOf(new Date())) && zoneOf(new Date()) !== '')"}},
         {{"eval",
           "(() => { try { accept(Object.assign({}, state, {cluster: {room: 'r', state: "
           "'connected', room_stations: 67}, nodes: []})); "
           "return document.getElementById('count').textContent; } "
           "catch (e) { return String(e); } })()"}},
         {{"eval",
           "document.querySelector('#room h2').getBoundingClientRect().bottom <= "
           "document.querySelector('#room table').getBoundingClientRect().top"}},
         {{"eval",
           "[...document.querySelectorAll('#systemRows tr')].map((tr) => "
           "tr.firstChild.textContent + '=' + /[0-9–]/.test(tr.lastChild.textContent))"
           ".join()"}}});
    const auto phone = probe(page(), 390, 844, checks);
    const auto phoneSeen = values(*phone, 40000);
    const auto desktop = probe(page(), 1280, 800, checks);
    const auto desktopSeen = values(*desktop, 40000);
    ASSERT_EQ(phoneSeen.size(), 9u) << nlohmann::json(phoneSeen).dump();
    ASSERT_EQ(desktopSeen.size(), 9u) << nlohmann::json(desktopSeen).dump();
    EXPECT_EQ(phoneSeen[0], true) << "three rows: " << nlohmann::json(phoneSeen).dump();
    for (const auto* seen : {&phoneSeen, &desktopSeen}) {
        EXPECT_EQ((*seen)[1], true) << "each time on one line";
        EXPECT_EQ((*seen)[2], true) << "no tag clipped";
        EXPECT_EQ((*seen)[5], true) << "local times name their zone";
        EXPECT_EQ((*seen)[6], "2 here · 67 in the room") << "a cluster's header names both counts";
        EXPECT_EQ((*seen)[7], true) << "the nodes' heading stands above their rows";
        EXPECT_EQ((*seen)[8], "Version=true,CPU=true,Memory=true,Open files=true")
            << "the system panel (Up is the header's), the host's figures only with ShowHost=1";
    }
    EXPECT_LE(phoneSeen[3].get<int>(), 390) << "no horizontal scroll at 390 px";
    EXPECT_EQ(phoneSeen[4], "to CQCQCQ via G4ABC|via M0XYZ")
        << "a phone shows To and Via under the source";
    EXPECT_EQ(desktopSeen[4], "|") << "a desktop has columns for them";
}

// Last heard as a reader narrows it: a filter, one row a callsign, a column to sort by.
TEST_F(DashboardBrowserTest, LastHeardFiltersSortsAndShowsOneRowACallsignWhenAsked) {
    const StationSocket talker(loopback(port));
    const StationSocket other(loopback(port));
    ASSERT_TRUE(linkAs(talker, "G4ABC", 5000));
    ASSERT_TRUE(linkAs(other, "M0XYZ", 5000));
    // One over of three frames, the third with the end bit. `gateway` must be the callsign the
    // socket linked under, while `source` is the one Last heard shows. The closing pause keeps
    // successive overs apart, so that three calls give three rows.
    const auto over = [](const StationSocket& station, const std::string& gateway,
                         const std::string& source) {
        for (int i = 0; i < 3; ++i) {
            const auto frame = ysf::makeDataPacket(gateway, source, "CQCQCQ", i == 2 ? 1 : 0);
            station.send(frame.data(), frame.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    over(talker, "G4ABC", "2E0TLK");
    over(talker, "G4ABC", "2E0TLK");
    over(other, "M0XYZ", "M0XYZ");
    // Reads the callsign from the first node of each row's first cell, in the order shown, so one
    // string checks both which rows are there and how they are sorted.
    const std::string sources =
        "[...document.querySelectorAll('#heardRows tr')].map((tr) => "
        "tr.firstChild.firstChild.textContent).join()";
    // The filter and the one-row steps each note what is shown and then undo their change, so the
    // next step starts from all three rows. The sort comes last and is left in place.
    const auto run =
        probe(page(), 1280, 800,
              nlohmann::json::array(
                  {{{"wait", "document.querySelectorAll('#heardRows tr').length === 3"},
                    {"timeout_ms", 60000}},
                   {{"eval", sources}},
                   {{"eval",
                     "(() => { const f = document.getElementById('heardFilter'); "
                     "f.value = 'm0x'; f.dispatchEvent(new Event('input')); "
                     "const shown = " +
                         sources +
                         "; f.value = ''; "
                         "f.dispatchEvent(new Event('input')); return shown; })()"}},
                   {{"eval",
                     "(() => { const c = document.getElementById('perCallsign'); c.click(); "
                     "const shown = " +
                         sources + "; c.click(); return shown; })()"}},
                   {{"eval", "document.querySelector('th.hsort[data-key=\"source\"]').click(); " +
                                 sources}}}));
    const auto seen = values(*run, 90000);
    ASSERT_EQ(seen.size(), 5u) << nlohmann::json(seen).dump();
    EXPECT_EQ(seen[1], "M0XYZ,2E0TLK,2E0TLK") << "newest first";
    // Typed as "m0x", so the filter matches without regard to case.
    EXPECT_EQ(seen[2], "M0XYZ") << "filtered";
    EXPECT_EQ(seen[3], "M0XYZ,2E0TLK") << "one row a callsign, its newest";
    // Ascending, with digits before letters: both rows of 2E0TLK precede M0XYZ.
    EXPECT_EQ(seen[4], "2E0TLK,2E0TLK,M0XYZ") << "sorted by source";
}

// When the reflector stops, the page says it is not answering and its figures stand still.
TEST_F(DashboardBrowserTest, WhenTheReflectorStopsThePageSaysSoAndItsFiguresStandStill) {
    const auto stations = linkStations(2, 0);
    const auto run =
        probe(page(), 1280, 800,
              nlohmann::json::array(
                  {{{"wait", LIVE}, {"timeout_ms", 60000}},
                   {{"wait", "document.body.classList.contains('offline')"}, {"timeout_ms", 20000}},
                   {{"eval", "document.getElementById('offline').textContent"}},
                   {{"eval",
                     "document.getElementById('uptime').textContent + '|' + "
                     "[...document.querySelectorAll('td.ago')].map((c) => c.textContent)"}},
                   {{"sleep_ms", 2500}},
                   {{"eval",
                     "document.getElementById('uptime').textContent + '|' + "
                     "[...document.querySelectorAll('td.ago')].map((c) => c.textContent)"}},
                   {{"eval", "getComputedStyle(document.querySelector('main')).opacity"}}}));
    ASSERT_TRUE(run->waitForOutput("\"value\": true", 60000)) << run->standardError();
    reflector->stop();
    const auto seen = values(*run, 40000);
    ASSERT_EQ(seen.size(), 6u) << nlohmann::json(seen).dump();
    EXPECT_EQ(seen[1], true) << "offline within the page's polls";
    EXPECT_THAT(seen[2].get<std::string>(), HasSubstr("The reflector is not answering"));
    EXPECT_EQ(seen[3], seen[4]) << "Up and every ago stand still";
    EXPECT_EQ(seen[5], "0.5") << "greyed";
}

// A made-up state drawn at once: every cell fits at both widths, kept-out rows have a list
// and a budget of their own, and each figure reads as it should.
// A radio's over through the real binary: what its data channel says (the radio's own callsign
// where the gateway's header names another, its model, radio ID and position) and how well it
// came (three frames left out, whose time still passes) reach the API and the page; an over
// whose radio keyed a blocked callsign, which only its data channel names, is refused.
TEST_F(DashboardBrowserTest,
       AnOversRadioFactsAndLossReachTheApiAndThePageAndABlockedRadioIsKeptOut) {
    const StationSocket talker(loopback(port));
    const StationSocket listener(loopback(port));
    ASSERT_TRUE(linkAs(talker, "GW1", 5000));
    ASSERT_TRUE(linkAs(listener, "G4LSN", 5000));
    // The over in the document, and drawn: the page draws a frame after the event.
    const std::string heard =
        "state.last_heard.length > 0 && state.last_heard[0].quality && "
        "document.querySelector('#heardRows .radio a') !== null";
    const auto run =
        probe(page(), 1280, 800,
              nlohmann::json::array(
                  {{{"wait", LIVE}, {"timeout_ms", 60000}},
                   {{"wait", heard}, {"timeout_ms", 30000}},
                   {{"eval", "JSON.stringify(state.last_heard[0])"}},
                   {{"eval", "document.querySelector('#heardRows .radio').textContent"}},
                   {{"eval", "document.querySelector('#heardRows .radio a').href"}},
                   {{"wait", "(state.kept_out || []).some((e) => e.source === 'M0BAD')"},
                    {"timeout_ms", 30000}},
                   {{"eval", "state.kept_out.find((e) => e.source === 'M0BAD').reason"}}}));
    ASSERT_TRUE(run->waitForOutput("\"value\": true", 60000)) << run->standardError();
    const auto frames = radio_over::over("GW1", "GATEWAY", "G4RAD");
    for (std::size_t index = 0; index < frames.size(); ++index) {
        // FN 2 to 4, which carry no fact.
        if (index < 3 || index > 5) {
            talker.send(frames[index].data(), frames[index].size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    listener.drain();
    for (const auto& frame : radio_over::over("GW1", "GATEWAY", "M0BAD")) {
        talker.send(frame.data(), frame.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto seen = values(*run, 60000);
    ASSERT_EQ(seen.size(), 7u) << nlohmann::json(seen).dump();
    const auto over = nlohmann::json::parse(seen[2].get<std::string>());
    EXPECT_EQ(over["source"], "GATEWAY") << "the network header as it came";
    EXPECT_EQ(over["radio"]["source"], "G4RAD");
    EXPECT_EQ(over["radio"]["radio_id"], "12345");
    EXPECT_EQ(over["radio"]["model"], "FT-2D");
    EXPECT_NEAR(over["radio"]["position"]["latitude"].get<double>(), 43.98667, 0.0001);
    EXPECT_NEAR(over["radio"]["position"]["longitude"].get<double>(), 10.50917, 0.0001);
    EXPECT_EQ(over["quality"]["received"], 7);
    // The three left out are counted by their numbers; the terminator, which has none, is
    // counted by time, which a loaded machine's late wake can stretch.
    EXPECT_GE(over["quality"]["lost"].get<int>(), 3);
    EXPECT_EQ(over["quality"]["expected"],
              over["quality"]["received"].get<int>() + over["quality"]["lost"].get<int>());
    EXPECT_THAT(seen[3].get<std::string>(), HasSubstr("FT-2D"));
    EXPECT_THAT(seen[3].get<std::string>(), HasSubstr("as G4RAD"));
    EXPECT_THAT(seen[3].get<std::string>(), ::testing::ContainsRegex("[34] of 1[01] frames lost"));
    EXPECT_THAT(seen[4].get<std::string>(), HasSubstr("openstreetmap.org/?mlat=43.98667"));
    EXPECT_THAT(seen[6].get<std::string>(), HasSubstr("the radio's own callsign"));
    std::size_t blockedFrames = 0;
    for (int taken = 0; taken < 100; ++taken) {
        const auto datagram = listener.tryReceive();
        if (!datagram) {
            break;
        }
        // The reflector's periodic polls may come meanwhile.
        blockedFrames += datagram->size() == ysf::DATA_LENGTH ? 1u : 0u;
    }
    EXPECT_EQ(blockedFrames, 0u) << "no frame of the blocked radio's over";
}

TEST_F(DashboardBrowserTest, EveryCellFitsAndEachFigureReadsAsItShould) {
    const std::string draw = R"JS((() => {
      const s = JSON.parse(JSON.stringify(state));
      const ago = (ms) => new Date(Date.parse(s.reflector.served) - ms).toISOString();
      s.rooms = [0, 27].map((number) => ({number, home: number === 0, name: number ? "Italia" : "Home",
        description: "", stations: 1, listeners: 0, transmission: null,
        last_heard: [{source: "G4ABC", destination: "CQCQCQ", gateway: "G4ABC", id: "1-" + number,
                      started: ago(199400), duration_ms: 2000, ended_by: "end", room: number}]}));
      s.last_heard = [];
      for (let i = 0; i < 16; ++i) {
        s.last_heard.push({source: "G4O" + String(i).padStart(2, "0"), destination: "CQCQCQ",
          gateway: "G4GW-HS", id: "1-" + i, started: ago(30000 + 1000 * i), duration_ms: 4200,
          ended_by: i % 3 === 0 ? "end" : "watchdog", room: i % 2 ? 27 : 0,
          cut_by: i % 3 === 2 ? "talk_timeout" : undefined});
      }
      s.last_heard[0].radio = {source: "G4RAD", model: "FT-2D", model_sureness: "published",
        position: {latitude: 43.98667, longitude: 10.50917, heard: ago(30000), digits_left_out: 0},
        units_failed: 0};
      s.last_heard[1].radio = {source: "G4O01", model: "0x2A", model_sureness: "unknown", units_failed: 2};
      s.kept_out = [];
      for (let i = 0; i < 12; ++i) {
        s.kept_out.push({type: "refused", time: ago(500 * i), source: "M0BAD",
          reason: "a block list rule", station: {id: "k" + i, callsign: "G4GATEWAY-ND", family: "ipv4", room: 27}});
      }
      s.stations = [{id: "a", callsign: "G4INFO-HS", linked_since: ago(60000), last_poll: ago(1000),
        family: "ipv4", room: 27, listens: [27, 92],
        info: {rx_hz: 433450000, tx_hz: 438725000, locator: "IO91wm", name: "Reading",
               type: "HOTSPOT", id: "1234567"}}];
      s.links = [{name: "northlink", state: "up", receive_only: false, rtt_ms: 0, rtt_us: 150,
                  frames_in: 1200, frames_out: 24500}];
      s.cluster = {room: "uk-south", node: "node2", state: "connected", room_stations: 3};
      s.nodes = [{name: "node2", self: true, last_seen: s.reflector.time, station_count: 1, stations: [{callsign: "G4INFO-HS"}]},
                 {name: "node3", self: false, last_seen: ago(4000), station_count: 2, stations: []}];
      s.system = {process: {cpu_seconds: 1.5, resident_bytes: 50331648, open_files: 17},
                  host: {load: [0.1, 0.2, 0.3], memory_bytes: 25270000000, available_bytes: 12000000000, uptime_s: 900}};
      accept(s);
      const over = [...document.querySelectorAll("#stations td, #heardRows td, #keptRows td, #linkRows td, #nodeRows td")]
        .filter((c) => c.offsetParent && c.scrollWidth > c.clientWidth + 1).map((c) => c.textContent);
      const text = (id) => [...document.querySelectorAll(id)].map((e) => e.textContent);
      return {heard: text("#heardRows tr").length, kept: text("#keptRows tr").length,
              tags: [...new Set(text("#heardRows .tag"))].sort().join("|"), over,
              width: document.documentElement.scrollWidth,
              rtt: document.querySelector("#linkRows td:nth-child(3)").textContent,
              memory: [...document.querySelectorAll("#systemRows tr")].find((tr) => tr.firstChild.textContent === "Host memory").lastChild.textContent,
              cpu: [...document.querySelectorAll("#systemRows tr")].find((tr) => tr.firstChild.textContent === "CPU").lastChild.textContent,
              cardAgo: [...document.querySelectorAll(".rooms .last span")].every((e) => e.getClientRects().length === 1),
              info: document.querySelector("#stations td.info").textContent,
              radio: [...document.querySelectorAll("#heardRows tr")].slice(0, 3).map((tr) =>
                tr.querySelector(".radio") ? tr.querySelector(".radio").textContent : ""),
              map: document.querySelector("#heardRows .radio a").href};
    })())JS";
    const nlohmann::json plan =
        nlohmann::json::array({{{"wait", LIVE}, {"timeout_ms", 60000}}, {{"eval", draw}}});
    const auto phone = probe(page(), 390, 844, plan);
    const auto desktop = probe(page(), 1280, 800, plan);
    for (const auto* run : {&phone, &desktop}) {
        const auto seen = values(**run, 60000);
        ASSERT_EQ(seen.size(), 2u);
        const auto& drawn = seen[1];
        ASSERT_TRUE(drawn.is_object()) << drawn.dump();
        EXPECT_EQ(drawn["heard"], 16) << "every over, the kept-out rows apart";
        EXPECT_EQ(drawn["kept"], 12);
        EXPECT_EQ(drawn["tags"], "cut: talk time-out|ended|no end frame");
        EXPECT_EQ(drawn["over"], nlohmann::json::array()) << "no cell runs into the next";
        EXPECT_LE(drawn["width"].get<int>(), 1280);
        EXPECT_EQ(drawn["rtt"], "150 µs");
        EXPECT_EQ(drawn["memory"], "12.4 GiB of 23.5 GiB");
        EXPECT_THAT(drawn["cpu"].get<std::string>(), HasSubstr("% of a core"))
            << "from the first document";
        EXPECT_EQ(drawn["cardAgo"], true) << "a room card's ago on one line";
        EXPECT_EQ(drawn["info"], "433.4500/438.7250 MHz · IO91wm · Reading · HOTSPOT");
        EXPECT_EQ(drawn["radio"],
                  nlohmann::json::array({"FT-2D · as G4RAD · 43.98667, 10.50917", "0x2A", ""}))
            << "the radio's own callsign only where the header names another";
        EXPECT_EQ(drawn["map"],
                  "https://www.openstreetmap.org/?mlat=43.98667&mlon=10.50917#map=13/43.98667/"
                  "10.50917");
    }
}

TEST_F(DashboardBrowserTest, APageOfTheAllowedOriginReadsTheApiAndAnotherCannot) {
    const std::string site = dir.path() + "/site";
    std::filesystem::create_directories(site);
    dir.write("site/index.html", "<!doctype html><title>other dashboard</title>");
    ChildProcess server({"python3", "-m", "http.server", std::to_string(otherPort), "--bind",
                         "127.0.0.1", "--directory", site},
                        dir.path());
    const std::string read = "fetch('http://127.0.0.1:" + std::to_string(httpPort) +
                             "/api/status').then((r) => r.json()).then((j) => j.schema)"
                             ".catch(() => 'refused')";
    const nlohmann::json plan = nlohmann::json::array(
        {{{"wait", "document.title === 'other dashboard'"}, {"timeout_ms", 20000}},
         {{"eval", read}}});
    // Allowed: http://localhost:PORT; the same server under 127.0.0.1 is another origin.
    const auto allowed =
        probe("http://localhost:" + std::to_string(otherPort) + "/", 800, 600, plan);
    const auto allowedSeen = values(*allowed, 40000);
    const auto other = probe("http://127.0.0.1:" + std::to_string(otherPort) + "/", 800, 600, plan);
    const auto otherSeen = values(*other, 40000);
    server.stop();
    ASSERT_EQ(allowedSeen.size(), 2u);
    ASSERT_EQ(otherSeen.size(), 2u);
    EXPECT_EQ(allowedSeen[0], true) << "the other site's page loaded";
    EXPECT_EQ(allowedSeen[1], 4) << "the allowed origin read the API";
    EXPECT_EQ(otherSeen[1], "refused") << "another origin cannot";
}

// Three rooms by DG-ID: a radio on 27 talks while the home room is quiet.
class DashboardRoomsTest : public DashboardBrowserTest {
  protected:
    std::string moreConfiguration() override {
        // SetUp() calls this while it builds the configuration, so the rooms file is written
        // before the process starts. A line holds the DG-ID, the name and an optional description:
        // "27 Italia Rete italiana" gives the card its "Rete italiana".
        return "[Rooms]\nFile=" +
               dir.write("rooms.txt", "0 Home\n27 Italia Rete italiana\n92 Test\n") + "\n";
    }
    // Links a gateway at home, one that listens to 27 and a radio's gateway that talks on 27
    // for up to 90 s, while `run` reads the page.
    void talkOn27While(ChildProcess& run) {
        // The three sockets live as long as this call, which therefore has to span the whole
        // reading of the page.
        const StationSocket home(loopback(port));
        const StationSocket listener(loopback(port));
        const StationSocket radio(loopback(port));
        // These assertions stand before the thread starts, so a failed link returns with nothing
        // to join. The return leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(linkAs(home, "G4HOME-HS", 5000));
        ASSERT_TRUE(linkAs(listener, "IT9LST", 5000));
        ASSERT_TRUE(linkAs(radio, "IT9GW-ND", 5000));
        // The listener joins room 27 by its options, without talking. The radio gets there by the
        // DG-ID 27 in its frames, and the home gateway does neither and stays in room 0.
        const auto options = ysf::makeOptions("IT9LST", "27");
        listener.send(options.data(), options.size());
        std::atomic<bool> talking{true};
        std::thread frames([&] {
            // 900 frames 100 ms apart make 90 s, the same bound as the wait below, so the over
            // lasts for as long as the probe may run.
            for (int i = 0; i < 900 && talking; ++i) {
                const auto frame = talkFrame("IT9GW-ND", "IT9ABC", "CQCQCQ", i, 1000, 27);
                radio.send(frame.data(), frame.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // Blocks until the probe ends or the time is up. The result is left to values(), which
        // waits again and checks the exit code.
        run.wait(90000);
        // Ends the over early when the probe finishes early; the join must come before `radio`,
        // which the thread sends on, is destroyed.
        talking = false;
        frames.join();
    }
};

TEST_F(DashboardRoomsTest, TheRoomsStandSideBySideEachWithWhoIsOnAirAndTheStationsNameTheirRoom) {
    const std::string card = "document.querySelector('#roomCards article[data-room=\"27\"]')";
    const nlohmann::json plan = nlohmann::json::array(
        {{{"wait", LIVE}, {"timeout_ms", 60000}},
         {{"wait", card + " && " + card + ".classList.contains('on') && " + card +
                       ".querySelector('.now').textContent.startsWith('IT9ABC')"},
          {"timeout_ms", 10000}},
         {{"eval", "document.querySelectorAll('#roomCards article').length"}},
         {{"eval", "document.getElementById('talker').textContent"}},
         {{"wait",
           "[...document.querySelectorAll('#stations td.roomcol')].map((c) => "
           "c.textContent).sort().join('|') === '0 Home|27 Italia|27 Italia'"},
          {"timeout_ms", 5000}},
         {{"eval",
           "(() => { const c = [...document.querySelectorAll('#roomCards article')]"
           ".map((a) => a.getBoundingClientRect()); return c[0].top === c[1].top && "
           "c[1].left > c[0].right; })()"}},
         {{"eval", card + ".querySelector('.desc').textContent"}}});
    const auto desktop = probe(page(), 1280, 800, plan);
    ASSERT_TRUE(desktop->waitForOutput("\"value\": true", 60000)) << desktop->standardError();
    ASSERT_NO_FATAL_FAILURE(talkOn27While(*desktop));
    const auto seen = values(*desktop, 1000);
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[1], true) << "room 27 shows its talker";
    EXPECT_EQ(seen[2], 3);
    EXPECT_THAT(seen[3].get<std::string>(), HasSubstr("IT9ABC"))
        << "On air names every room's over, the quiet home room's none";
    EXPECT_THAT(seen[3].get<std::string>(), HasSubstr("room 27 Italia"));
    EXPECT_EQ(seen[4], true) << "each station in its room, the listener in 27";
    EXPECT_EQ(seen[5], true) << "side by side at 1280 px";
    EXPECT_EQ(seen[6], "Rete italiana");
}

// The same traffic as on the desktop, with the cards now stacked: each of the later two begins at
// or below the bottom of the one before. The count of 3 makes sure that all the gateways are
// linked before anything is measured.
TEST_F(DashboardRoomsTest, OnAPhoneTheRoomsComeOneAfterTheOtherAndNothingScrollsSideways) {
    const auto phone =
        probe(page(), 390, 844,
              nlohmann::json::array(
                  {{{"wait", LIVE}, {"timeout_ms", 60000}},
                   {{"wait",
                     "document.querySelectorAll('#roomCards article').length === 3 && "
                     "document.getElementById('count').textContent === '3'"},
                    {"timeout_ms", 10000}},
                   {{"eval",
                     "(() => { const c = [...document.querySelectorAll('#roomCards article')]"
                     ".map((a) => a.getBoundingClientRect()); return c[1].top >= c[0].bottom && "
                     "c[2].top >= c[1].bottom; })()"}},
                   {{"eval", "document.documentElement.scrollWidth"}},
                   {{"wait", "!!document.querySelector('#stations .onair')"}, {"timeout_ms", 5000}},
                   {{"eval",
                     "[...document.querySelectorAll('#stations td')].filter((c) => "
                     "c.scrollWidth > c.clientWidth).map((c) => c.textContent)"}}}));
    ASSERT_TRUE(phone->waitForOutput("\"value\": true", 60000)) << phone->standardError();
    ASSERT_NO_FATAL_FAILURE(talkOn27While(*phone));
    const auto seen = values(*phone, 1000);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[1], true);
    EXPECT_EQ(seen[2], true) << "one room after the other";
    EXPECT_LE(seen[3].get<int>(), 390) << "no horizontal scroll at 390 px";
    EXPECT_EQ(seen[4], true) << "the gateway on air is marked";
    // The plan waits for the on-air mark first, so the cells are measured with the mark in them,
    // when the row is at its fullest. A cell is listed when its content is wider than its box.
    EXPECT_EQ(seen[5], nlohmann::json::array()) << "no station cell overflows into the next";
}

// Overs at once in the home room and in 27: both on air, each with its room; Last heard filtered
// to one room; and room 27's own view, as its card opens it.
TEST_F(DashboardRoomsTest, TwoOversOnAirAreBothShownAndARoomsViewShowsThatRoomAlone) {
    const StationSocket home(loopback(port));
    const StationSocket radio(loopback(port));
    ASSERT_TRUE(linkAs(home, "G4HOME-HS", 5000));
    ASSERT_TRUE(linkAs(radio, "IT9GW-ND", 5000));
    const auto over = [](const StationSocket& gateway, const std::string& callsign,
                         const std::string& source, uint8_t dgId, int frames) {
        for (int i = 0; i < frames; ++i) {
            const auto frame = talkFrame(callsign, source, "CQCQCQ", i, frames, dgId);
            gateway.send(frame.data(), frame.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    over(home, "G4HOME-HS", "G4OLD", 0, 3);
    over(radio, "IT9GW-ND", "IT9OLD", 27, 3);
    const std::string overs =
        "[...document.querySelectorAll('#talker .talker')].map((t) => t.textContent)";
    const std::string heardRooms =
        "[...document.querySelectorAll('#heardRows td.roomcol')].map((c) => c.textContent).join()";
    const auto desktop =
        probe(page(), 1280, 800,
              nlohmann::json::array(
                  {{{"wait", LIVE}, {"timeout_ms", 60000}},
                   {{"wait", overs + ".length === 2"}, {"timeout_ms", 20000}},
                   {{"eval", overs}},
                   {{"wait", "document.querySelectorAll('#heardRows tr').length === 2"},
                    {"timeout_ms", 5000}},
                   {{"eval", heardRooms}},
                   {{"eval",
                     "(() => { const r = document.getElementById('heardRoom'); r.value = '27'; "
                     "r.dispatchEvent(new Event('change')); return " +
                         heardRooms + "; })()"}}}));
    const auto view = probe(
        page() + "?room=27", 390, 844,
        nlohmann::json::array(
            {{{"wait", LIVE}, {"timeout_ms", 60000}},
             {{"wait", overs + ".length === 1 && " + overs + "[0].includes('IT9ABC')"},
              {"timeout_ms", 20000}},
             {{"eval", "document.querySelector('#roomCards article.chosen').dataset.room"}},
             {{"eval", "document.querySelector('#roomCards article[data-room=\"27\"] a').href"}},
             {{"eval", "document.getElementById('heardRoom').value"}},
             {{"eval",
               "[...document.querySelectorAll('#stations td.call')].map((c) => "
               "c.textContent).join()"}},
             {{"eval", "document.documentElement.scrollWidth"}}}));
    ASSERT_TRUE(desktop->waitForOutput("\"value\": true", 60000)) << desktop->standardError();
    ASSERT_TRUE(view->waitForOutput("\"value\": true", 60000)) << view->standardError();
    for (int i = 0; i < 600 && (desktop->wait(0) == -1 || view->wait(0) == -1); ++i) {
        const auto onHome = talkFrame("G4HOME-HS", "G4XYZ", "CQCQCQ", i, 1000, 0);
        home.send(onHome.data(), onHome.size());
        const auto on27 = talkFrame("IT9GW-ND", "IT9ABC", "CQCQCQ", i, 1000, 27);
        radio.send(on27.data(), on27.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto seen = values(*desktop, 1000);
    ASSERT_EQ(seen.size(), 6u) << nlohmann::json(seen).dump();
    EXPECT_EQ(seen[1], true) << "two overs on air at once";
    const std::string both = seen[2].dump();
    EXPECT_THAT(both, HasSubstr("G4XYZ")) << both;
    EXPECT_THAT(both, HasSubstr("room 0 Home"));
    EXPECT_THAT(both, HasSubstr("IT9ABC"));
    EXPECT_THAT(both, HasSubstr("room 27 Italia"));
    EXPECT_EQ(seen[4], "27 Italia,0 Home")
        << "every room's overs, newest first, each with its room";
    EXPECT_EQ(seen[5], "27 Italia") << "one room's rows only";
    const auto alone = values(*view, 1000);
    ASSERT_EQ(alone.size(), 7u) << nlohmann::json(alone).dump();
    EXPECT_EQ(alone[1], true) << "only room 27's over on air";
    EXPECT_EQ(alone[2], "27");
    EXPECT_THAT(alone[3].get<std::string>(), ::testing::EndsWith("/?room=27"));
    EXPECT_EQ(alone[4], "27") << "Last heard starts at the room";
    EXPECT_EQ(alone[5], "IT9GW-ND") << "the stations of room 27 alone";
    EXPECT_LE(alone[6].get<int>(), 390);
}

}  // namespace
