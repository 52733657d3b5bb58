/*
 * Feeds a talk guard with frames at made-up times, so minutes of talk need no waiting. A frame
 * goes to admit first and, only if it is relayed, to countTalk; false from either means that the
 * source is cut. One test looks for the moment of the cut in several rhythms of talk, the other
 * for the end of the block.
 */
#include "policy/talk_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "policy/callsign_forms.h"

namespace {

const Endpoint SOURCE = Endpoint::ipv4(0x0100007F, 40001);
const char FIELD[] = "G4ABC     ";
const char OTHER_FIELD[] = "M0XYZ     ";
const std::string BARE = normalisedCallsign(FIELD);

// A source's frames, 10 a second unless a case says otherwise, fed to a guard with a time-out
// of 180 s: when, if ever, it is cut.
struct Case {
    const char* name;
    uint64_t lastMs;
    // Whether a frame comes at this time, whether it is relayed (not held back), and whose
    // radio callsign it carries.
    std::function<bool(uint64_t atMs, bool& relayed, const char*& field)> frameAt;
    std::optional<uint64_t> cutAfterMs;  // none: never cut
};

// Time moves in steps of 100 ms up to and including lastMs. A frame that is held back still passes
// through admit but adds no talk.
std::optional<uint64_t> firstCut(const Case& c) {
    TalkGuard guard(180, 30);
    for (uint64_t at = 0; at <= c.lastMs; at += 100) {
        bool relayed = true;
        const char* field = FIELD;
        if (!c.frameAt(at, relayed, field)) {
            continue;
        }
        if (!guard.admit(SOURCE, normalisedCallsign(field), at)) {
            return at;
        }
        if (relayed && !guard.countTalk(SOURCE, normalisedCallsign(field), at)) {
            return at;
        }
    }
    return std::nullopt;
}

TEST(TalkGuardTest, OnlyRelayedTalkCountsAndOnlyTwoSecondsOfSilenceStartItAgain) {
    const uint64_t minute = 60'000;
    // Exactly 180 s is still allowed, so steady talk is cut by the next frame, at 180.1 s, and
    // frames 500 ms apart at 180.5 s. The two speakers leave only 1.1 s between overs, yet each
    // callsign is silent for 12.1 s, which starts its own count again. With the short pauses the
    // count goes on but leaves them out: three gaps of 2.0 s between frames move the cut from
    // 180.1 s to 186.1 s.
    for (const Case& c : {
             Case{"talking on and on", 190'000, [](uint64_t, bool&, const char*&) { return true; },
                  180'100},
             Case{"held back for 200 s, then heard for 100 s", 300'000,
                  [](uint64_t at, bool&relayed, const char*&) {
                      relayed = at >= 200'000;
                      return true;
                  },
                  std::nullopt},
             Case{"a frame and an end frame each second", 200'000,
                  [](uint64_t at, bool&, const char*&) {
                      return at % 1000 == 0 || at % 1000 == 500;
                  },
                  180'500},
             Case{"two speakers on one repeater, 10 s overs 1 s apart", 400'000,
                  [](uint64_t at, bool&, const char*&field) {
                      field = (at / 11'000) % 2 == 0 ? FIELD : OTHER_FIELD;
                      return at % 11'000 < 10'000;
                  },
                  std::nullopt},
             Case{"pausing 2.1 s every minute", 400'000,
                  [](uint64_t at, bool&, const char*&) { return at % minute >= 2100; },
                  std::nullopt},
             Case{"pausing 1.9 s every minute", 400'000,
                  [](uint64_t at, bool&, const char*&) {
                      return at % minute >= 1900 || at < minute;
                  },
                  186'100},
         }) {
        EXPECT_EQ(firstCut(c), c.cutAfterMs) << c.name;
    }
}

TEST(TalkGuardTest, ACutSourceStaysBlockedWhileItKeepsSending) {
    TalkGuard guard(1, 3);
    uint64_t at = 0;
    while (guard.admit(SOURCE, BARE, at) && guard.countTalk(SOURCE, BARE, at)) {
        at += 100;
    }
    // With a time-out of 1 s, the frame at 1000 ms is still within it and the one at 1100 ms is
    // the first beyond.
    EXPECT_EQ(at, 1100u);
    // A refused frame restarts the 3 s block. The frames come at 4000, 6900 and 9900 ms; counted
    // from the cut alone, the block would have ended at 4100 ms and the second would pass.
    EXPECT_FALSE(guard.admit(SOURCE, BARE, at + 2900)) << "within the block, which starts again";
    EXPECT_FALSE(guard.admit(SOURCE, BARE, at + 5800));
    EXPECT_TRUE(guard.admit(SOURCE, BARE, at + 8800)) << "silent for the block time";
}

}  // namespace
