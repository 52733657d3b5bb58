#include "tools/station/load_share.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "network/gateway_options.h"
#include "network/packets.h"
#include "platform/udp_calls.h"
#include "tools/station/radio_frames.h"

namespace {

constexpr int64_t NS_PER_MS = 1'000'000;
constexpr int64_t POLL_PERIOD_NS = ysf::POLL_PERIOD_MS * NS_PER_MS;
constexpr int64_t OBSERVER_POLL_PERIOD_NS = 20'000 * NS_PER_MS;
// A poll that comes back within this time of a station's own poll is the answer to it.
constexpr int64_t ANSWER_WINDOW_NS = 1'000 * NS_PER_MS;
constexpr std::size_t BATCH = 32;
constexpr std::size_t DATAGRAM_CAPACITY = 256;
// The two highest ids, out of reach of the station indices that share the same field.
constexpr uint32_t OBSERVER_ID = UINT32_MAX - 1;
constexpr uint32_t MONITOR_ID = UINT32_MAX;
constexpr int64_t SPIN_NS = 2 * NS_PER_MS;

}  // namespace

int64_t loadNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t loadUtcNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The poll is built from the callsign member, which is declared before it and therefore
// initialised already.
LoadStation::LoadStation(const Target& reflector, const std::string& callsign_)
    : socket(reflector), callsign(callsign_), poll(ysf::makePoll(callsign)) {}

void LoadStation::sendPoll(int64_t now) {
    // A last poll time of 0 marks a station that has not polled yet. The options below test the
    // same mark, so it may be overwritten only after them.
    const int times = lastPollNs == 0 ? 2 : 1;
    for (int i = 0; i < times; ++i) {
        socket.send(poll.data(), poll.size());
    }
    if (lastPollNs == 0 && room) {
        const auto options = ysf::makeOptions(callsign, std::to_string(*room));
        socket.send(options.data(), options.size());
    }
    lastPollNs = now;
    lastPollUtcMs = loadUtcNowMs();
    // Set, not added to: answers still missing from an earlier poll are given up.
    answersDue = times;
}

// Uses up one expected answer per call, so it must be called once for each poll received. After a
// poll at 10.0 s, one back at 10.02 s is the answer and another at 10.5 s is periodic. Should a
// periodic poll overtake the answer, the two swap roles and the count stays right.
bool LoadStation::isPeriodicPoll(int64_t now) {
    if (answersDue > 0 && now - lastPollNs <= ANSWER_WINDOW_NS) {
        --answersDue;
        return false;
    }
    return true;
}

LoadShare::LoadShare(std::vector<LoadStation*> stations_) : stations(std::move(stations_)) {
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (!readable.add(stations[i]->socket.descriptor(), static_cast<uint32_t>(i))) {
            return;
        }
        if (stations[i]->talks) {
            talkers.push_back(stations[i]);
        }
    }
    ready = true;
}

bool LoadShare::addExtras(LoadStation* observer_, LoadStation* prober_, StationSocket* monitor_,
                          int statusRate_) {
    observer = observer_;
    prober = prober_;
    monitor = monitor_;
    statusRate = statusRate_;
    return readable.add(observer->socket.descriptor(), OBSERVER_ID) &&
           readable.add(monitor->descriptor(), MONITOR_ID);
}

void LoadShare::run(const LoadTimeline& timeline) {
    // Sorts a copy, because the epoll ids are indices into stations, whose order must stay.
    pollOrder = stations;
    std::sort(pollOrder.begin(), pollOrder.end(), [](const LoadStation* a, const LoadStation* b) {
        return a->nextPollNs < b->nextPollNs;
    });
    cursor = 0;
    nextStatusNs = timeline.start;
    if (observer != nullptr) {
        observer->nextPollNs = timeline.start;
    }
    for (int64_t now = loadNowNs(); now < timeline.stopAt; now = loadNowNs()) {
        // Happens once per share. The chosen stations fall silent at this moment whether or not
        // the share has a prober.
        if (!probed && now >= timeline.probeAt) {
            probed = true;
            if (prober != nullptr) {
                const auto probe =
                    ysf::makeDataPacket(prober->callsign, prober->callsign, "CQCQCQ", 0);
                probeSentUtcMs = loadUtcNowMs();
                prober->socket.send(probe.data(), probe.size());
            }
            for (LoadStation* station : stations) {
                station->silent = station->fallsSilent;
            }
        }
        sendDue(now, timeline);
        // Right after a datagram more are likely on their way: looking again at once instead of
        // sleeping spares the reflector the cost of waking this thread for each of them.
        const int64_t waitNs = loadNowNs() - lastReceivedNs < SPIN_NS
                                   ? 0
                                   : std::max<int64_t>(0, nextEvent(now, timeline) - loadNowNs());
        // Rounds up to whole milliseconds: 0.3 ms becomes 1. Rounded down it would be 0, and the
        // loop would spin until the event is due.
        if (receiveReady(static_cast<int>((waitNs + NS_PER_MS - 1) / NS_PER_MS), timeline)) {
            lastReceivedNs = loadNowNs();
        }
    }
}

void LoadShare::sendDue(int64_t now, const LoadTimeline& timeline) {
    // Every period keeps the first order, so the next poll due is always at the cursor.
    for (std::size_t sent = 0; sent < pollOrder.size() && pollOrder[cursor]->nextPollNs <= now;
         ++sent) {
        LoadStation& station = *pollOrder[cursor];
        if (!station.silent) {
            station.sendPoll(now);
        }
        // Moves on for silent stations too; otherwise the cursor would stay on one and hold up the
        // polls behind it.
        station.nextPollNs += POLL_PERIOD_NS;
        cursor = (cursor + 1) % pollOrder.size();
    }
    if (observer != nullptr && observer->nextPollNs <= now) {
        observer->sendPoll(now);
        observer->nextPollNs += OBSERVER_POLL_PERIOD_NS;
    }
    if (monitor != nullptr && statusRate > 0) {
        // Makes up for requests missed during a late pass. The rate must not exceed 1000000000, or
        // the step would be 0 and the loop endless.
        for (; nextStatusNs <= now; nextStatusNs += 1'000'000'000 / statusRate) {
            monitor->sendTag(ysf::STATUS_TAG);
        }
    }
    for (LoadStation* talker : talkers) {
        if (talker->nextFrameNs < timeline.talkUntil && talker->nextFrameNs <= now) {
            // The frame is the last when the following one would fall at or after the end: with
            // 10.00 s as the end, the one due at 9.95 s is.
            const bool last = talker->nextFrameNs + LOAD_FRAME_PERIOD_NS >= timeline.talkUntil;
            const auto index = static_cast<int64_t>(talker->framesSent);
            auto frame = talkFrame(talker->callsign, talker->callsign, "CQCQCQ", index,
                                   last ? index + 1 : INT64_MAX, talker->room);
            std::memcpy(frame.data() + LOAD_MARK_OFFSET, LOAD_FRAME_MARK, 4);
            // Read afresh, since now may be old after the other sends of this pass and would add
            // to the latency.
            const int64_t sentAt = loadNowNs();
            std::memcpy(frame.data() + LOAD_TIME_OFFSET, &sentAt, sizeof sentAt);
            talker->socket.send(frame.data(), frame.size());
            ++talker->framesSent;
            talker->nextFrameNs += LOAD_FRAME_PERIOD_NS;
        }
    }
}

int64_t LoadShare::nextEvent(int64_t now, const LoadTimeline& timeline) const {
    // Once the probe is done its moment lies in the past and would make each wait zero, so the
    // stop takes its place.
    int64_t next = std::min(timeline.stopAt, probed ? timeline.stopAt : timeline.probeAt);
    if (!pollOrder.empty()) {
        next = std::min(next, pollOrder[cursor]->nextPollNs);
    }
    if (observer != nullptr) {
        next = std::min(next, observer->nextPollNs);
    }
    if (monitor != nullptr && statusRate > 0) {
        next = std::min(next, nextStatusNs);
    }
    for (const LoadStation* talker : talkers) {
        if (talker->nextFrameNs < timeline.talkUntil) {
            next = std::min(next, talker->nextFrameNs);
        }
    }
    return std::max(next, now);
}

bool LoadShare::receiveReady(int timeoutMs, const LoadTimeline& timeline) {
    const std::span<const uint32_t> readyIds = readable.wait(timeoutMs);
    for (const uint32_t id : readyIds) {
        if (id == MONITOR_ID) {
            std::array<uint8_t, DATAGRAM_CAPACITY> reply{};
            platform::UdpSlot slot;
            slot.bytes = reply.data();
            slot.capacity = reply.size();
            while (platform::receiveDatagrams(monitor->descriptor(), std::span(&slot, 1)) > 0) {
            }
        } else {
            receiveFrom(id == OBSERVER_ID ? *observer : *stations[id], timeline);
        }
    }
    return !readyIds.empty();
}

void LoadShare::receiveFrom(LoadStation& station, const LoadTimeline& timeline) {
    std::array<std::array<uint8_t, DATAGRAM_CAPACITY>, BATCH> buffers;
    std::array<platform::UdpSlot, BATCH> slots{};
    for (std::size_t i = 0; i < BATCH; ++i) {
        slots[i].bytes = buffers[i].data();
        slots[i].capacity = DATAGRAM_CAPACITY;
    }
    for (;;) {
        const int count = platform::receiveDatagrams(station.socket.descriptor(), slots);
        if (count <= 0) {
            return;
        }
        const int64_t arrived = loadNowNs();
        const bool inWindow = arrived >= timeline.talkFrom && arrived < timeline.talkUntil;
        for (int i = 0; i < count; ++i) {
            const uint8_t* datagram = buffers[static_cast<std::size_t>(i)].data();
            const std::size_t length = slots[static_cast<std::size_t>(i)].length;
            if (length == ysf::POLL_LENGTH && ysf::hasTag(datagram, ysf::POLL_TAG)) {
                station.heardReflector = true;
                if (station.isPeriodicPoll(arrived)) {
                    station.periodicPolls += inWindow ? 1 : 0;
                    if (&station == observer) {
                        observed.push_back(arrived);
                    }
                }
            } else if (length == ysf::DATA_LENGTH && ysf::hasTag(datagram, ysf::DATA_TAG) &&
                       std::memcmp(datagram + LOAD_MARK_OFFSET, LOAD_FRAME_MARK, 4) == 0) {
                int64_t sentAt = 0;
                std::memcpy(&sentAt, datagram + LOAD_TIME_OFFSET, sizeof sentAt);
                if (sentAt >= timeline.talkFrom) {
                    ++station.framesReceived;
                    const auto latency = static_cast<uint32_t>((arrived - sentAt) / 1000);
                    latencies.push_back(latency);
                    if (byNode.size() <= station.node) {
                        byNode.resize(station.node + 1);
                    }
                    byNode[station.node].push_back(latency);
                }
            }
        }
        if (static_cast<std::size_t>(count) < BATCH) {
            return;
        }
    }
}
