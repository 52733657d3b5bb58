#include "relay/floor.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Verdict = Floor::Verdict;

const Endpoint ALPHA = Endpoint::ipv4(0x0100007F, 40001);
const Endpoint BRAVO = Endpoint::ipv4(0x0100007F, 40002);
const Endpoint CHARLIE = Endpoint::ipv4(0x0100007F, 40003);

// A floor with the shipped limits: 10 short takes a minute, a block of 30 s.
class FloorTest : public ::testing::Test {
  protected:
    Verdict frame(const Endpoint& sender, uint64_t atMs, bool last = false) {
        return floor.admit(sender, "", last, atMs);
    }
    // Frames of `sender` every 100 ms in [fromMs, toMs); how many were relayed.
    int talk(const Endpoint& sender, uint64_t fromMs, uint64_t toMs) {
        int relayed = 0;
        for (uint64_t at = fromMs; at < toMs; at += 100) {
            relayed += frame(sender, at) == Verdict::Relay ? 1 : 0;
        }
        return relayed;
    }

    Floor floor{10, 30};
};

TEST_F(FloorTest, TheHolderKeepsTheFloorOnlyWhileItSoundsLikeATransmission) {
    EXPECT_EQ(frame(ALPHA, 0), Verdict::Relay);
    EXPECT_EQ(frame(ALPHA, 100), Verdict::Relay);
    EXPECT_EQ(frame(BRAVO, 150), Verdict::HoldBack) << "the holder spoke 50 ms ago";
    // The holder's last frame came at 100, so 400 is exactly 300 ms later and 401 is the first
    // moment past the limit.
    EXPECT_EQ(frame(BRAVO, 400), Verdict::HoldBack) << "300 ms of silence is still the floor";
    EXPECT_EQ(frame(BRAVO, 401), Verdict::Relay) << "the holder fell silent: the floor moves";
    // BRAVO has only one relayed frame, yet it is not a lone one: its held-back frame at 400 came
    // just before, so it already counts as talking.
    EXPECT_EQ(frame(ALPHA, 450), Verdict::HoldBack);
    EXPECT_EQ(frame(BRAVO, 500, true), Verdict::Relay);
    EXPECT_EQ(frame(CHARLIE, 501), Verdict::Relay) << "the end frame freed the floor at once";
}

TEST_F(FloorTest, ALoneFrameHoldsTheFloorAgainstNobody) {
    EXPECT_EQ(frame(ALPHA, 0), Verdict::Relay);
    EXPECT_EQ(frame(BRAVO, 50), Verdict::Relay) << "ALPHA sent one frame: it yields at once";
    EXPECT_EQ(frame(ALPHA, 100), Verdict::Relay) << "ALPHA's second frame: it talks, BRAVO not yet";
    EXPECT_EQ(frame(BRAVO, 150), Verdict::HoldBack) << "two stations keying up settle at once";
    EXPECT_EQ(frame(ALPHA, 200, true), Verdict::Relay);
    EXPECT_EQ(frame(CHARLIE, 300), Verdict::Relay);
    // BRAVO was held back at 150, but ALPHA need not yield to it here, as CHARLIE has taken the
    // floor since ALPHA's end frame.
    EXPECT_EQ(frame(ALPHA, 310), Verdict::Relay)
        << "after an end frame the next one is lone, and so was CHARLIE's";
}

TEST_F(FloorTest, OneFrameASecondCostsARealTalkerNothing) {
    // The attacker's frames at every whole second; a talker 10 frames a second from 550 ms,
    // in time order, for 240 s.
    int attackerRelayed = 0;
    int talkerFrames = 0;
    int talkerRelayed = 0;
    // Steps of 50 ms weave both streams into one time order: ALPHA at 1000, BRAVO at 1050, 1150
    // and so on. ALPHA's frames are a second apart, so each is a lone one and does not take the
    // floor from BRAVO.
    for (uint64_t at = 0; at < 240000; at += 50) {
        if (at % 1000 == 0) {
            attackerRelayed += frame(ALPHA, at) == Verdict::Relay ? 1 : 0;
        } else if (at % 100 == 50 && at >= 550) {
            ++talkerFrames;
            talkerRelayed += frame(BRAVO, at) == Verdict::Relay ? 1 : 0;
        }
    }
    EXPECT_EQ(attackerRelayed, 1) << "only the first, on a free floor";
    EXPECT_EQ(talkerRelayed, talkerFrames);
}

TEST_F(FloorTest, AnEndFrameHandsTheFloorToTheOneHeldBack) {
    EXPECT_EQ(frame(ALPHA, 0), Verdict::Relay);
    EXPECT_EQ(frame(ALPHA, 50), Verdict::Relay);
    EXPECT_EQ(frame(BRAVO, 100), Verdict::HoldBack);
    EXPECT_EQ(frame(BRAVO, 150), Verdict::HoldBack) << "BRAVO keys up: a transmission waits";
    EXPECT_EQ(frame(ALPHA, 200, true), Verdict::Relay);
    EXPECT_EQ(frame(ALPHA, 300), Verdict::Yield) << "BRAVO waited: it goes first";
    EXPECT_EQ(frame(CHARLIE, 350), Verdict::Relay) << "any other source may take it";
    EXPECT_EQ(frame(ALPHA, 3000), Verdict::Relay)
        << "CHARLIE fell silent, and ALPHA's wait is over";
}

TEST_F(FloorTest, TheHandoverWaitEndsAfterTwoSecondsAndNeedsSomeoneHeldBackRecently) {
    EXPECT_EQ(frame(ALPHA, 0), Verdict::Relay);
    EXPECT_EQ(frame(ALPHA, 50), Verdict::Relay);
    EXPECT_EQ(frame(BRAVO, 100), Verdict::HoldBack);
    EXPECT_EQ(frame(BRAVO, 150), Verdict::HoldBack);
    EXPECT_EQ(frame(ALPHA, 200, true), Verdict::Relay);
    EXPECT_EQ(frame(ALPHA, 2199), Verdict::Yield);
    EXPECT_EQ(frame(ALPHA, 2200), Verdict::Relay) << "nobody came in 2 s";
    EXPECT_EQ(frame(ALPHA, 5000, true), Verdict::Relay);
    EXPECT_EQ(frame(ALPHA, 5100), Verdict::Relay) << "BRAVO was held back 4.9 s ago: no wait";
}

// What only looks like a station waiting for its turn: the talker ends its over while the
// other source sends, and keys up again at once, without waiting for it.
TEST_F(FloorTest, OnlyATransmissionThatMayTakeTheFloorHoldsBackATalkerWhoKeysUpAgain) {
    struct Case {
        const char* name;
        // The other source's frames while ALPHA talks, each at its time and with its end bit.
        std::vector<std::pair<uint64_t, bool>> frames;
        // Short takes of the other source before ALPHA began.
        int shortTakesBefore;
    };
    for (const Case& c : {
             Case{"a lone frame a second", {{1050, false}, {2050, false}}, 0},
             Case{"a hopper's end frames, 50 a second",
                  {{1050, true}, {1070, true}, {1090, true}},
                  0},
             Case{"a transmission of a source whose next take is blocked",
                  {{1050, false}, {1150, false}, {1250, false}},
                  10},
         }) {
        Floor room{10, 30};
        for (int take = 0; take < c.shortTakesBefore; ++take) {
            const auto at = static_cast<uint64_t>(take) * 10;
            room.admit(BRAVO, "", false, at);
            room.admit(BRAVO, "", true, at + 1);
        }
        // In time order: ALPHA every 100 ms from 500 ms, its end frame at 2 500 ms.
        auto other = c.frames.begin();
        for (uint64_t at = 500; at <= 2500; at += 100) {
            for (; other != c.frames.end() && other->first < at; ++other) {
                EXPECT_EQ(room.admit(BRAVO, "", other->second, other->first), Verdict::HoldBack)
                    << c.name << " at " << other->first;
            }
            room.admit(ALPHA, "", at == 2500, at);
        }
        EXPECT_EQ(room.admit(ALPHA, "", false, 2600), Verdict::Relay)
            << c.name << ": ALPHA keys up again at once";
    }
}

TEST_F(FloorTest, ASourceThatKeepsGrabbingTheFloorBrieflyIsHeldBackForTheBlockTime) {
    // A frame and an end frame each second: a new take every second, each 0 ms long.
    for (uint64_t second = 0; second < 10; ++second) {
        EXPECT_EQ(frame(ALPHA, second * 1000), Verdict::Relay) << second;
        EXPECT_EQ(frame(ALPHA, second * 1000 + 1, true), Verdict::Relay) << second;
    }
    // BlockNow comes once, at the start of the block, and Blocked for the frames after it. The
    // block runs from here to 10000 + 30000 = 40000, and the frames sent meanwhile do not lengthen
    // it.
    EXPECT_EQ(frame(ALPHA, 10000), Verdict::BlockNow) << "the 11th take within a minute";
    EXPECT_EQ(frame(ALPHA, 10001, true), Verdict::Blocked);
    // Frames at 10050, 10150 up to 19950 make 100, so not one of BRAVO's is lost.
    EXPECT_EQ(talk(BRAVO, 10050, 20000), 100) << "the floor is free for the others";
    EXPECT_EQ(frame(ALPHA, 39999), Verdict::Blocked);
    EXPECT_EQ(frame(ALPHA, 40000), Verdict::Relay) << "the block time is over";
}

// A flood of sources that each take the floor once, briefly: the records stay within their
// bound, and a source that took it briefly ten times just now is still known and blocked.
TEST_F(FloorTest, AFloodOfSourcesCostsBoundedRecordsAndTheOldestAreForgottenFirst) {
    const auto shared = std::make_shared<ShortTakes>();
    Floor room{10, 30, shared};
    uint64_t at = 0;
    const auto flood = [&](std::size_t sources, uint32_t firstAddress) {
        // Four a millisecond: all of them within the minute.
        for (std::size_t i = 0; i < sources; ++i) {
            const Endpoint source = Endpoint::ipv4(firstAddress + static_cast<uint32_t>(i), 40000);
            room.admit(source, "", true, at);
            at += i % 4 == 3 ? 1U : 0U;
        }
    };
    flood(ShortTakes::MAX_RECORDS - 5, 0x0A000000);
    for (int take = 0; take < 10; ++take, ++at) {
        room.admit(ALPHA, "", true, at);
    }
    flood(20000, 0x0B000000);
    EXPECT_LE(shared->bySource.size(), ShortTakes::MAX_RECORDS);
    EXPECT_EQ(room.admit(ALPHA, "", false, at), Verdict::BlockNow) << "its takes were kept";
}

// Two rooms' floors: a source that grabbed one room's floor briefly too often is blocked in the
// other room too, and its frames there hold back no one, so that the talker there may key up
// again at once after its end frame; nor may it spread its short takes over the rooms.
TEST_F(FloorTest, ABlockInOneRoomHoldsInEveryRoomAndHoldsBackNoOne) {
    const auto shared = std::make_shared<ShortTakes>();
    Floor home{10, 30, shared};
    Floor italia{10, 30, shared};
    for (uint64_t second = 0; second < 10; ++second) {
        Floor& room = second % 2 == 0 ? home : italia;
        EXPECT_EQ(room.admit(ALPHA, "", false, second * 1000), Verdict::Relay) << second;
        EXPECT_EQ(room.admit(ALPHA, "", true, second * 1000 + 1), Verdict::Relay) << second;
    }
    EXPECT_EQ(home.admit(ALPHA, "", false, 10000), Verdict::BlockNow)
        << "the 11th take, the takes of both rooms counted";
    EXPECT_EQ(italia.admit(BRAVO, "", false, 10100), Verdict::Relay);
    EXPECT_EQ(italia.admit(BRAVO, "", false, 10200), Verdict::Relay);
    EXPECT_EQ(italia.admit(ALPHA, "", true, 10250), Verdict::Blocked) << "blocked here too";
    EXPECT_EQ(italia.admit(BRAVO, "", true, 10300), Verdict::Relay);
    EXPECT_EQ(italia.admit(BRAVO, "", false, 10400), Verdict::Relay)
        << "a blocked source held no one back: BRAVO keys up again at once";
}

TEST_F(FloorTest, TheShortTakeBlockFollowsTheRadioCallsignToAnotherPort) {
    for (uint64_t second = 0; second < 10; ++second) {
        // A single frame with the end flag is a whole take of 0 ms, so ten of these use up the
        // limit.
        ASSERT_EQ(floor.admit(ALPHA, "M0BAD", true, second * 1000), Verdict::Relay) << second;
    }
    EXPECT_EQ(floor.admit(ALPHA, "M0BAD", true, 10000), Verdict::BlockNow);
    EXPECT_EQ(floor.admit(BRAVO, "M0BAD", true, 11000), Verdict::Blocked)
        << "linked again from another port, the same callsign";
    EXPECT_EQ(floor.admit(CHARLIE, "G4ABC", true, 11500), Verdict::Relay);
}

TEST_F(FloorTest, TakesOfASecondOrMoreOrSpreadOverMoreThanAMinuteAreNoAbuse) {
    struct Case {
        const char* name;
        uint64_t takeMs;
        uint64_t everyMs;
    };
    for (const Case& c :
         {Case{"one second each", 1000, 2000}, Case{"short, every 6.1 s", 0, 6100}}) {
        Floor fresh{10, 30};
        for (uint64_t take = 0; take < 30; ++take) {
            const uint64_t start = take * c.everyMs;
            ASSERT_EQ(fresh.admit(ALPHA, "", false, start), Verdict::Relay)
                << c.name << " " << take;
            ASSERT_EQ(fresh.admit(ALPHA, "", true, start + c.takeMs), Verdict::Relay) << c.name;
        }
    }
}

TEST_F(FloorTest, AHolderThatPausesWithoutLosingTheFloorGoesOnWithItsTake) {
    // With a limit of one short take, a second one would be blocked. Were the pause to split this
    // take, the frame at 700 would already begin that second one.
    Floor strict{1, 30};
    EXPECT_EQ(strict.admit(ALPHA, "", false, 0), Verdict::Relay);
    EXPECT_EQ(strict.admit(ALPHA, "", false, 700), Verdict::Relay)
        << "a pause of 700 ms, nobody came";
    EXPECT_EQ(strict.admit(ALPHA, "", true, 1200), Verdict::Relay)
        << "one take of 1.2 s: not short";
    EXPECT_EQ(strict.admit(ALPHA, "", false, 2000), Verdict::Relay);
}

TEST_F(FloorTest, ZeroTurnsTheShortTakeBlockOff) {
    // A zero in either place switches the block off, rather than allowing no takes or blocking for
    // no time; 60 short takes in a minute would otherwise pass the limit of 10 by far.
    for (const auto& [takes, block] :
         std::vector<std::pair<uint32_t, uint32_t>>{{0, 30}, {10, 0}}) {
        Floor off{takes, block};
        for (uint64_t second = 0; second < 60; ++second) {
            ASSERT_EQ(off.admit(ALPHA, "", true, second * 1000), Verdict::Relay) << takes << block;
        }
    }
}

}  // namespace
