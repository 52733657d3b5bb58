/*
 * Decides frame by frame whether a station may go on talking. The state of a run or block lives in
 * the station's own record, while the two counters cover all stations.
 */
#include "reflector/talk_guard.h"

#include "network/packets.h"
#include "network/protocol.h"
#include "platform/ipv4_text.h"
#include "support/log.h"

bool TalkGuard::admit(const LinkedStation& station, bool endOfTransmission, uint64_t nowMs) {
    if (talkTimeoutMs == 0) {
        return true;
    }
    TalkState& talk = station.talk;
    if (talk.blocked) {
        if (nowMs < talk.blockedUntilMs) {
            talk.blockedUntilMs = nowMs + blockTimeMs;
            ++framesDropped_;
            return false;
        }
        // The wait is over, so this frame is judged as the start of a new run.
        talk.blocked = false;
        talk.talking = false;
    }
    if (!talk.talking || talk.lastEnded || nowMs - talk.lastDataMs > ysf::WATCHDOG_MS) {
        talk.talking = true;
        talk.talkingSinceMs = nowMs;
    }
    talk.lastDataMs = nowMs;
    talk.lastEnded = endOfTransmission;
    // With a time-out of 180 s, a frame 180000 ms into the run passes and one at 180001 ms cuts
    // it.
    if (nowMs - talk.talkingSinceMs <= talkTimeoutMs) {
        return true;
    }
    talk.blocked = true;
    talk.blockedUntilMs = nowMs + blockTimeMs;
    talk.talking = false;
    ++cuts_;
    ++framesDropped_;
    logWrite(LOG_WARNING, "Cutting off %s (%s:%u): talking for more than %llu s",
             ysf::printableCallsign(station.callsign.data()).c_str(),
             platform::ipv4ToText(station.address).c_str(), station.port,
             static_cast<unsigned long long>(talkTimeoutMs / 1000));
    return false;
}
