/*
 * Checks that the list of last heard transmissions survives a restart through a JSON file. Text
 * and reading are tested directly as a round trip; the writer is tested by publishing snapshots to
 * a feed and watching the path. Since the writer works in the background between start and stop,
 * the tests wait up to five seconds for its effect.
 */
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
    // A file that does not exist is an empty history, not an error, so a first start succeeds.
    const auto none = HistoryFile::read(dir.path() + "/none.json", problem);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const std::vector<TransmissionStatus> list = {
        heard("G4ABC     ", 1'800'000'001'250, "end", "9-2"),
        heard("M0XYZ", 1'800'000'000'000, "watchdog", "9-1")};
    const std::string path = dir.write("history.json", HistoryFile::text(list));
    const auto back = HistoryFile::read(path, problem);
    ASSERT_TRUE(back) << problem;
    ASSERT_EQ(back->size(), 2u);
    // Written with its padding of five spaces, read back without it.
    EXPECT_EQ((*back)[0].source, "G4ABC") << "kept as the API shows it";
    EXPECT_EQ((*back)[0].startedMs, 1'800'000'001'250);
    EXPECT_EQ((*back)[0].durationMs, 2400);
    EXPECT_EQ((*back)[1].endedBy, "watchdog");
    EXPECT_EQ((*back)[1].id, "9-1");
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
    // Declared first, so the directory is destroyed after the writer that uses it.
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
        // A copy, since the first snapshot has already been handed to the feed.
        auto next = std::make_shared<StatusSnapshot>(*snapshot);
        next->lastHeard.insert(next->lastHeard.begin(),
                               heard("M0XYZ", 1'800'000'005'000, "end", "1-2"));
        // Published just before the scope ends: destroying the writer must still bring this list
        // to the file, without waiting for its next regular write.
        feed.publish(next);
    }
    std::string problem;
    const auto back = HistoryFile::read(path, problem);
    ASSERT_TRUE(back) << problem;
    ASSERT_EQ(back->size(), 2u) << "the stop writes what changed since";
    EXPECT_EQ((*back)[0].source, "M0XYZ");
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
