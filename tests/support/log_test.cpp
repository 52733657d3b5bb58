/*
 * Checks what the log writes to its daily file and to standard output, under a clock that the
 * tests set by hand. While a LogTest runs, logUseClock makes the log read fakeNow, so headers and
 * file names follow that variable and a test reaches another day by changing it. logInit opens the
 * log in a temporary directory of the test's own, the write functions add lines, and readFile or a
 * StreamCapture shows what came out. Repeat windows end through logAdvance, while fakeNow stands
 * still.
 */
#include "support/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "tests/helpers/stream_capture.h"
#include "tests/helpers/temp_dir.h"

namespace {

// SetUp sets this anew before each LogTest, because some tests move it to another day.
platform::UtcTime fakeNow;

platform::UtcTime fakeClock() {
    return fakeNow;
}

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeNow = {2017, 3, 5, 7, 8, 9, 10};
        logUseClock(fakeClock);
    }
    void TearDown() override {
        // The log and its clock outlive the fixture, so the log is closed and the real clock put
        // back before another test runs.
        logClose();
        logUseClock(platform::currentUtcTime);
    }

    std::string fileNamed(const char* date) const {
        return dir.path() + "/Tarnwell-" + date + ".log";
    }
    std::string todaysFile() const { return fileNamed("2017-03-05"); }

    // What logWrite(level, "%s", message) puts on standard output.
    static std::string displayed(uint32_t level, const char* message) {
        // Capturing around this one call keeps the output of earlier calls out of the result.
        StreamCapture capturedOut(stdout);
        logWrite(level, "%s", message);
        return capturedOut.take();
    }

    TempDir dir;
};

TEST(LogHeaderTest, IsTheLetterAndTheUtcTimeToTheMillisecond) {
    char header[LOG_HEADER_LENGTH + 1];
    formatLogHeader(header, LOG_ERROR, {2016, 12, 31, 23, 59, 59, 999});
    EXPECT_STREQ(header, "E: 2016-12-31 23:59:59.999 ");
    formatLogHeader(header, LOG_MESSAGE, {2017, 3, 5, 7, 8, 9, 10});
    EXPECT_STREQ(header, "M: 2017-03-05 07:08:09.010 ");
    // The index is the level: 1 gives D, 2 gives M and so on up to F for LOG_FATAL. Level 0 has a
    // blank for its letter.
    const char letters[] = " DMIWEF";
    for (uint32_t level = 0; level <= LOG_FATAL; ++level) {
        formatLogHeader(header, level, {2017, 3, 5, 7, 8, 9, 10});
        EXPECT_EQ(header[0], letters[level]);
    }
}

TEST_F(LogTest, FileAndDisplayHaveTheirOwnThresholds) {
    // The third argument is the threshold of the file, the fourth that of the display. LOG_MESSAGE
    // ranks below LOG_INFO, so the first line is displayed but not filed, while a line exactly at
    // the threshold goes to both.
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_INFO, LOG_DEBUG));
    EXPECT_EQ(displayed(LOG_MESSAGE, "display only"), "M: 2017-03-05 07:08:09.010 display only\n");
    EXPECT_EQ(displayed(LOG_ERROR, "both"), "E: 2017-03-05 07:08:09.010 both\n");
    EXPECT_EQ(displayed(LOG_INFO, "at the file threshold"),
              "I: 2017-03-05 07:08:09.010 at the file threshold\n");
    EXPECT_EQ(
        readFile(todaysFile()),
        "E: 2017-03-05 07:08:09.010 both\nI: 2017-03-05 07:08:09.010 at the file threshold\n");
}

TEST_F(LogTest, LevelZeroWritesNothingThere) {
    // With a file level of 0 no file is opened, so even a missing directory does not make logInit
    // fail. With a level above 0 it does, as LogInitFailsWhenTheDirectoryIsMissing shows.
    ASSERT_TRUE(logInit(dir.path() + "/missing", "Tarnwell", 0, 0));
    EXPECT_EQ(displayed(LOG_ERROR, "nowhere"), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing"));
}

TEST_F(LogTest, ALevelOfMinusOneIsReachedByNoLine) {
    // 4294967295 is -1 held in 32 unsigned bits, which is above every level. The line tried is
    // LOG_FATAL - 1 because a fatal one would end the test process.
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", 4294967295u, 4294967295u));
    EXPECT_EQ(displayed(LOG_FATAL - 1, "nowhere"), "");
    EXPECT_EQ(readFile(todaysFile()), "");
}

TEST_F(LogTest, RestartingOnTheSameDayAppendsToTheSameFile) {
    dir.write("Tarnwell-2017-03-05.log", "earlier line\n");
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, 0));
    logWrite(LOG_MESSAGE, "later line %d", 2);
    EXPECT_EQ(readFile(todaysFile()), "earlier line\nM: 2017-03-05 07:08:09.010 later line 2\n");
}

TEST_F(LogTest, TheFirstLineOfANewUtcDayStartsANewFile) {
    fakeNow = {2016, 12, 31, 23, 59, 59, 999};
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, 0));
    logWrite(LOG_MESSAGE, "old year");
    // Only one millisecond lies between the two lines, so it is the change of the UTC date, not
    // the time passed, that switches files.
    fakeNow = {2017, 1, 1, 0, 0, 0, 0};
    logWrite(LOG_MESSAGE, "new year");
    EXPECT_EQ(readFile(fileNamed("2016-12-31")), "M: 2016-12-31 23:59:59.999 old year\n");
    EXPECT_EQ(readFile(fileNamed("2017-01-01")), "M: 2017-01-01 00:00:00.000 new year\n");
}

TEST_F(LogTest, AFailedOpeningLeavesTheLineOutOfTheFileOnlyAndIsRetried) {
    const std::string logDir = dir.path() + "/logs";
    std::filesystem::create_directory(logDir);
    ASSERT_TRUE(logInit(logDir, "Tarnwell", LOG_MESSAGE, LOG_MESSAGE));
    std::filesystem::remove_all(logDir);
    // A new date makes the next line open a new file, and that fails because the directory is
    // gone. Without the change of day the log could go on writing to the file it already holds
    // open.
    fakeNow.day = 6;

    EXPECT_EQ(displayed(LOG_MESSAGE, "lost in the file"),
              "M: 2017-03-06 07:08:09.010 lost in the file\n");
    std::filesystem::create_directory(logDir);
    // The line is written for its effect on the file. It shows that the opening is tried again,
    // and that the lost line is not written afterwards.
    displayed(LOG_MESSAGE, "back in the file");
    EXPECT_EQ(readFile(logDir + "/Tarnwell-2017-03-06.log"),
              "M: 2017-03-06 07:08:09.010 back in the file\n");
}

TEST_F(LogTest, LogInitFailsWhenTheDirectoryIsMissing) {
    EXPECT_FALSE(logInit(dir.path() + "/missing", "Tarnwell", LOG_MESSAGE, 0));
}

TEST_F(LogTest, PathAndRootOfAnyLengthWork) {
    const std::string root(200, 'r');
    ASSERT_TRUE(logInit(dir.path(), root, LOG_MESSAGE, 0));
    logWrite(LOG_MESSAGE, "long name");
    EXPECT_EQ(readFile(dir.path() + "/" + root + "-2017-03-05.log"),
              "M: 2017-03-05 07:08:09.010 long name\n");
}

TEST_F(LogTest, AMessageLongerThanTheLineIsCut) {
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", 0, LOG_MESSAGE));
    // The 50 characters past the capacity are dropped, but the line still ends with its newline.
    const std::string message(LOG_MESSAGE_CAPACITY + 50, 'x');
    const std::string shown = displayed(LOG_MESSAGE, message.c_str());
    EXPECT_EQ(shown, "M: 2017-03-05 07:08:09.010 " + std::string(LOG_MESSAGE_CAPACITY, 'x') + "\n");
}

TEST_F(LogTest, AFatalLineIsWrittenThenEndsTheProcessWithStatusOne) {
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, 0));
    // EXPECT_EXIT runs the statement in a child process, so the test survives the exit. The child
    // writes to the same file, which is why the parent can read the line below.
    EXPECT_EXIT(logWrite(LOG_FATAL, "the end"), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(readFile(todaysFile()), "F: 2017-03-05 07:08:09.010 the end\n");
}

TEST_F(LogTest, ALimitedLineIsWrittenOnceThenSummedUpOnceAWindow) {
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, 0));
    // The first of these lines is written and the other 999 are only counted.
    for (int i = 0; i < 1000; ++i) {
        logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %d", 90);
    }
    // Lines are told apart by their finished text, not by their format, so this one is new and is
    // written at once.
    logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %d", 0);
    logAdvance(LOG_REPEAT_WINDOW_MS - 1);
    // This is the thousandth repeat, one millisecond before the window ends. The logAdvance(1)
    // after it closes the window and writes the sum; the line with err 0 had no repeat and gets
    // none.
    logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %d", 90);
    logAdvance(1);
    // No repeat came in this window, so nothing is written and the burst is over. A further window
    // changes nothing, and the same error then counts as new.
    logAdvance(LOG_REPEAT_WINDOW_MS);
    logAdvance(LOG_REPEAT_WINDOW_MS);
    logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %d", 90);
    EXPECT_EQ(logMessages(readFile(todaysFile())),
              (std::vector<std::string>{
                  "Error returned from recvfrom, err: 90", "Error returned from recvfrom, err: 0",
                  "Error returned from recvfrom, err: 90 repeated 1000 times in the last 60 s",
                  "Error returned from recvfrom, err: 90"}))
        << "a window without repeats ends the burst; the next error starts a new one";
}

// Lines that name a sender: the first ten new ones of a minute are written, each limited on
// its own; the others are counted under their kind and summed up as the minute ends.
TEST_F(LogTest, SummedLinesPastTheFirstTenNewOnesOfAMinuteAreSummedUpByKind) {
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, 0));
    const LogSummary heldBack{"Held back", "transmissions", " while others talked"};
    logAdvance(LOG_REPEAT_WINDOW_MS);
    // S0 to S9 use up the ten new lines of the minute; S10 to S24 are counted under heldBack, 15
    // transmissions from 15 sources.
    for (int source = 0; source < 25; ++source) {
        logWriteSummed(heldBack, LOG_WARNING, "Holding back S%d while G4TLK talks", source);
    }
    // S3 has a written line of its own, so its repeat is counted there and not under heldBack.
    logWriteSummed(heldBack, LOG_WARNING, "Holding back S%d while G4TLK talks", 3);
    // S20 was never written, so it is counted under the kind again: 16 transmissions now, still
    // from 15 sources.
    logWriteSummed(heldBack, LOG_WARNING, "Holding back S%d while G4TLK talks", 20);
    logAdvance(LOG_REPEAT_WINDOW_MS);
    // The minute has ended, so there is room for ten new lines again and S30 is written straight
    // away.
    logWriteSummed(heldBack, LOG_WARNING, "Holding back S%d while G4TLK talks", 30);
    std::vector<std::string> expected;
    for (int source = 0; source < 10; ++source) {
        expected.push_back("Holding back S" + std::to_string(source) + " while G4TLK talks");
    }
    expected.push_back("Holding back S3 while G4TLK talks repeated 1 times in the last 60 s");
    expected.push_back("Held back 16 transmissions from 15 sources while others talked");
    expected.push_back("Holding back S30 while G4TLK talks");
    EXPECT_EQ(logMessages(readFile(todaysFile())), expected);
}

TEST_F(LogTest, PastTheRememberedBoundNewLimitedLinesAreCountedUnderTheirFormat) {
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, 0));
    logAdvance(LOG_REPEAT_WINDOW_MS);
    const int extra = 5;
    // Every number makes a different line. The first LOG_REMEMBERED_LINES of them are written and
    // fill the places; the last five are only counted, under the unformatted text.
    for (int i = 0; i < static_cast<int>(LOG_REMEMBERED_LINES) + extra; ++i) {
        logWriteLimited(LOG_ERROR, "Error number %d", i);
    }
    logAdvance(LOG_REPEAT_WINDOW_MS);
    const auto messages = logMessages(readFile(todaysFile()));
    ASSERT_EQ(messages.size(), LOG_REMEMBERED_LINES + 1);
    EXPECT_EQ(messages.back(),
              "5 lines like \"Error number %d\" were not written: too many "
              "different ones");
    // Were number 0 still remembered, this line would be counted as a repeat instead of being
    // written.
    logWriteLimited(LOG_ERROR, "Error number %d", 0);
    EXPECT_EQ(logMessages(readFile(todaysFile())).back(), "Error number 0")
        << "the windows that ended without repeats freed their places";
}

TEST_F(LogTest, ReopeningStartsAFreshFileUnderTheSameName) {
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, 0));
    logWrite(LOG_MESSAGE, "before");
    // Renaming does not disturb an open file, so without logReopen the next line would still go to
    // the renamed one. This is the way log rotation works.
    std::filesystem::rename(todaysFile(), todaysFile() + ".1");
    logReopen();
    logWrite(LOG_MESSAGE, "after");
    EXPECT_EQ(readFile(todaysFile() + ".1"), "M: 2017-03-05 07:08:09.010 before\n");
    EXPECT_EQ(readFile(todaysFile()), "M: 2017-03-05 07:08:09.010 after\n");
}

TEST_F(LogTest, ARemovedFileIsNoticedAndMadeAgain) {
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, 0));
    // A check while the file is in place must leave the log as it is.
    logCheckFile();
    logWrite(LOG_MESSAGE, "kept");
    EXPECT_EQ(readFile(todaysFile()), "M: 2017-03-05 07:08:09.010 kept\n");
    std::filesystem::remove(todaysFile());
    // A removed file that is still open goes on taking writes that nobody can find by name, so the
    // check has to compare with what is on the disk.
    logCheckFile();
    logWrite(LOG_MESSAGE, "seen again");
    EXPECT_EQ(readFile(todaysFile()), "M: 2017-03-05 07:08:09.010 seen again\n");
}

TEST_F(LogTest, TheLineAfterACutOneStartsOnALineOfItsOwn) {
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, 0));
    logWrite(LOG_MESSAGE, "whole");
    // A file size limit stands in for a full disk: the next line is cut at 40 more bytes.
    const auto before = static_cast<rlim_t>(readFile(todaysFile()).size());
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write come back short or fail, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The header takes 27 of the 40 bytes, which leaves room for 13 of the 60 x characters and
    // none for the newline.
    small.rlim_cur = before + 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    logWrite(LOG_MESSAGE, "%s", std::string(60, 'x').c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    // The log has to supply the missing newline first, or this line would be joined to the cut
    // one.
    logWrite(LOG_MESSAGE, "next");
    EXPECT_EQ(readFile(todaysFile()),
              "M: 2017-03-05 07:08:09.010 whole\nM: 2017-03-05 07:08:09.010 " +
                  std::string(13, 'x') + "\nM: 2017-03-05 07:08:09.010 next\n");
}

}  // namespace

namespace {

TEST_F(LogTest, ManyLinesGoOutWholeInBlocksWithOneTimeAndFollowTheThresholds) {
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", LOG_MESSAGE, LOG_INFO));
    // Far more than one block, and one message too long for a line.
    std::vector<std::string> messages;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        messages.push_back("    STATION" + std::to_string(i) + ": 127.0.0.1:40000 5/60");
        expected += "M: 2017-03-05 07:08:09.010 " + messages.back() + "\n";
    }
    messages.push_back(std::string(LOG_MESSAGE_CAPACITY + 9, 'x'));
    expected += "M: 2017-03-05 07:08:09.010 " + std::string(LOG_MESSAGE_CAPACITY, 'x') + "\n";
    StreamCapture capturedOut(stdout);
    // All 3001 messages go out in one call, and the file must read as if each had been written by
    // itself, the last one cut at the capacity.
    logWriteAll(LOG_MESSAGE, messages);
    EXPECT_EQ(capturedOut.take(), "") << "below the display's threshold";
    // Guards the test itself: with a larger block size the lines might fit into one block and the
    // joins between blocks would go untested.
    EXPECT_GT(expected.size(), 2 * LOG_BLOCK_BYTES);
    EXPECT_EQ(readFile(todaysFile()), expected);
}

}  // namespace
