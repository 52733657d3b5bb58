/*
 * Runs one link as a small state machine on the caller's clock. open() starts the lookup,
 * advance() turns its result into far_ and sends the polls, and take() accepts datagrams from far_
 * alone, passing poll answers to noteAnswer(), which raises `up`. far_ is never cleared once set,
 * so `up` implies that it holds an address, and sendUp() relies on that.
 */
#include "federation/reflector_link.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "network/packets.h"
#include "network/protocol.h"
#include "support/log.h"

// `lookup` reads entry_.host, not the moved-from parameter, so entry_ must stay declared before
// it.
ReflectorLink::ReflectorLink(LinkEntry entry) : entry_(std::move(entry)), lookup(entry_.host) {}

ReflectorLink::~ReflectorLink() {
    if (far_ && socket.descriptor() >= 0) {
        const std::string unlink = std::string(ysf::UNLINK_TAG) + entry_.callsign;
        socket.send(reinterpret_cast<const uint8_t*>(unlink.data()), unlink.size(), *far_);
    }
}

bool ReflectorLink::open() {
    if (!socket.open()) {
        return false;
    }
    lookup.start();
    lookingUp = true;
    return true;
}

bool ReflectorLink::take(Datagram& datagram, uint64_t nowMs) {
    // The far side answering "unreachable" leaves errors in the socket's queue, which would
    // keep the loop's wait awake until they are taken.
    while (socket.takeUnreachable()) {
    }
    Endpoint sender;
    // Bounded, so that datagrams from anyone else cannot hold up a pass.
    for (std::size_t looked = 0; looked < UdpSocket::RECEIVE_BATCH; ++looked) {
        datagram.length = socket.receive(datagram.bytes.data(), datagram.bytes.size(), sender);
        if (datagram.length == 0) {
            return false;
        }
        if (!far_ || sender != *far_) {
            continue;
        }
        // The caller may reuse the buffer: without this, a 100-byte frame would still show an
        // earlier datagram's bytes from offset 100 on.
        std::fill(datagram.bytes.begin() + static_cast<std::ptrdiff_t>(datagram.length),
                  datagram.bytes.end(), uint8_t{0});
        datagram.sender = sender;
        if (datagram.length >= ysf::POLL_LENGTH && datagram.hasTag(ysf::POLL_TAG) &&
            std::memcmp(datagram.bytes.data() + ysf::POLL_CALLSIGN_OFFSET, ysf::REFLECTOR_CALLSIGN,
                        ysf::CALLSIGN_LENGTH) == 0) {
            noteAnswer(nowMs);
            continue;
        }
        if (datagram.hasTag(ysf::DATA_TAG)) {
            ++framesIn_;
            return true;
        }
    }
    return false;
}

void ReflectorLink::noteAnswer(uint64_t nowMs) {
    // The reset lets one poll be timed once; a second answer still renews lastAnswerMs but leaves
    // the round trip alone.
    if (lastPollSentAt) {
        roundTripUs_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - *lastPollSentAt)
                                                 .count());
        lastPollSentAt.reset();
    }
    lastAnswerMs = nowMs;
    if (!up) {
        up = true;
        logWrite(LOG_INFO, "Link %s up", entry_.name.c_str());
    }
}

// The lookup's result is collected first, so a newly found address is polled in the same pass. A
// failed lookup keeps the earlier far_, if there is one.
void ReflectorLink::advance(uint64_t nowMs) {
    if (lookingUp) {
        const auto outcome = lookup.result();
        if (outcome.finished) {
            lookingUp = false;
            if (outcome.address) {
                far_ = Endpoint{*outcome.address, entry_.port};
                nextPollMs = nowMs;
            } else {
                logWriteLimited(LOG_WARNING, "Link %s: cannot resolve %s", entry_.name.c_str(),
                                entry_.host.c_str());
            }
            downSinceMs = nowMs;
        }
    }
    // With a last answer at 1000 the link goes down at 16000. The unsigned difference needs a
    // clock that never runs backwards.
    if (up && lastAnswerMs && nowMs - *lastAnswerMs >= LINK_DOWN_MS) {
        up = false;
        downSinceMs = nowMs;
        logWrite(LOG_INFO, "Link %s down", entry_.name.c_str());
    }
    // A numeric host is not looked up again, as its address cannot change.
    if (!up && !lookingUp && nowMs - downSinceMs >= RESOLVE_AGAIN_MS &&
        !platform::ipAddressFromText(entry_.host)) {
        lookup.start();
        lookingUp = true;
        downSinceMs = nowMs;
    }
    // Polling goes on while the link is down, which is how it can come up again.
    if (far_ && nextPollMs && nowMs >= *nextPollMs) {
        poll(nowMs);
    }
}

// far_ must be set. The next poll counts from this pass, so a late pass delays later polls instead
// of bunching them.
void ReflectorLink::poll(uint64_t nowMs) {
    const auto packet = ysf::makePoll(entry_.callsign);
    socket.send(packet.data(), packet.size(), *far_);
    lastPollSentAt = std::chrono::steady_clock::now();
    nextPollMs = nowMs + ysf::POLL_PERIOD_MS;
}

uint64_t ReflectorLink::msToNext(uint64_t nowMs) const {
    // A lookup in progress is looked at again every pass that comes, at least once a second.
    uint64_t ms = lookingUp ? 1000 : UINT64_MAX;
    if (far_ && nextPollMs) {
        // A deadline already past gives 0 rather than a wrapped difference. At 12000, a poll due
        // at 14000 and a down time of 16000 give 2000.
        ms = std::min(ms, *nextPollMs > nowMs ? *nextPollMs - nowMs : 0);
    }
    if (up && lastAnswerMs) {
        const uint64_t downAt = *lastAnswerMs + LINK_DOWN_MS;
        ms = std::min(ms, downAt > nowMs ? downAt - nowMs : 0);
    }
    return ms;
}

bool ReflectorLink::sendUp(std::span<const uint8_t> frame) {
    if (!up || entry_.receiveOnly) {
        return false;
    }
    // A longer frame is cut to DATA_LENGTH, a shorter one goes out unpadded.
    if (!socket.send(frame.data(), std::min(frame.size(), ysf::DATA_LENGTH), *far_)) {
        return false;
    }
    ++framesOut_;
    return true;
}
