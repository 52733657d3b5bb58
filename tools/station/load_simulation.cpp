#include "tools/station/load_simulation.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "network/packets.h"
#include "network/protocol.h"

namespace {

constexpr int64_t NS_PER_MS = 1'000'000;
constexpr int64_t NS_PER_S = 1'000 * NS_PER_MS;
constexpr int64_t POLL_PERIOD_NS = ysf::POLL_PERIOD_MS * NS_PER_MS;
constexpr int64_t OBSERVER_POLL_PERIOD_NS = 20 * NS_PER_S;
// A poll that comes back within this time of a station's own poll is the answer to it.
constexpr int64_t ANSWER_WINDOW_NS = 1'000 * NS_PER_MS;
constexpr int64_t FRAME_PERIOD_NS = 100 * NS_PER_MS;
constexpr int64_t LINKING_NS = 5'500 * NS_PER_MS;
constexpr int64_t GRACE_NS = 1'000 * NS_PER_MS;
// Time after the probe frame for the reflector's watchdog (1.5 s) to expire.
constexpr int64_t WATCHDOG_WAIT_NS = 2'000 * NS_PER_MS;
constexpr std::size_t BATCH = 32;
constexpr std::size_t DATAGRAM_CAPACITY = 256;
constexpr int EVENTS_PER_WAIT = 1024;
constexpr uint32_t OBSERVER_ID = UINT32_MAX - 1;
constexpr uint32_t MONITOR_ID = UINT32_MAX;

// A load frame's payload: a mark, then the sender's monotonic send time in nanoseconds.
constexpr char FRAME_MARK[] = "LOAD";
constexpr std::size_t MARK_OFFSET = ysf::PAYLOAD_OFFSET;
constexpr std::size_t TIME_OFFSET = MARK_OFFSET + 4;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t utcNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string stationCallsign(int index) {
    char callsign[16];
    std::snprintf(callsign, sizeof callsign, "LD%05d", index);
    return callsign;
}

bool watch(int epollFd, int fd, uint32_t id) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u32 = id;
    return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &interest) == 0;
}

}  // namespace

struct LoadSimulation::Station {
    Station(const Target& reflector, const std::string& callsign_)
        : socket(reflector), callsign(callsign_), poll(ysf::makePoll(callsign)) {}

    // The first time twice: a reflector may relay only to stations that polled twice.
    void sendPoll(int64_t now) {
        const int times = lastPollNs == 0 ? 2 : 1;
        for (int i = 0; i < times; ++i) {
            socket.send(poll.data(), poll.size());
        }
        lastPollNs = now;
        lastPollUtcMs = utcNowMs();
        answersDue = times;
    }

    // True when a poll received at `now` is one of the reflector's periodic polls.
    bool isPeriodicPoll(int64_t now) {
        if (answersDue > 0 && now - lastPollNs <= ANSWER_WINDOW_NS) {
            --answersDue;
            return false;
        }
        return true;
    }

    StationSocket socket;
    std::string callsign;
    std::array<uint8_t, ysf::POLL_LENGTH> poll;
    int64_t nextPollNs = 0;
    int64_t nextFrameNs = 0;
    int64_t lastPollNs = 0;
    int64_t lastPollUtcMs = 0;
    int answersDue = 0;
    bool silent = false;
    uint64_t framesSent = 0;
    uint64_t framesReceived = 0;
    uint64_t periodicPolls = 0;
    bool heardReflector = false;
};

LoadSimulation::LoadSimulation(const LoadSettings& settings_) : settings(settings_) {
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        return;
    }
    stations.reserve(static_cast<std::size_t>(settings.stations));
    for (int i = 0; i < settings.stations; ++i) {
        auto station = std::make_unique<Station>(settings.reflector, stationCallsign(i));
        if (!station->socket.isOpen() ||
            !watch(epollFd, station->socket.descriptor(), static_cast<uint32_t>(i))) {
            return;
        }
        stations.push_back(std::move(station));
    }
    observer = std::make_unique<Station>(settings.reflector, "OBSERVER");
    monitor = std::make_unique<StationSocket>(settings.reflector);
    if (!observer->socket.isOpen() || !monitor->isOpen() ||
        !watch(epollFd, observer->socket.descriptor(), OBSERVER_ID) ||
        !watch(epollFd, monitor->descriptor(), MONITOR_ID)) {
        return;
    }
    ready = true;
}

LoadSimulation::~LoadSimulation() {
    if (epollFd >= 0) {
        ::close(epollFd);
    }
}

LoadReport LoadSimulation::run(const std::function<void()>& onMeasuringStarts,
                               const std::function<void()>& onMeasuringEnds) {
    const int64_t start = nowNs();
    const int64_t talkFrom = start + LINKING_NS;
    const int64_t talkUntil = talkFrom + settings.seconds * NS_PER_S;
    const int64_t probeAt = talkUntil + GRACE_NS;
    const int64_t stopAt =
        probeAt + (settings.expiryPhase ? EXPIRY_PHASE_MS * NS_PER_MS : WATCHDOG_WAIT_NS);

    std::mt19937 random(settings.seed);
    std::uniform_int_distribution<int64_t> phase(0, POLL_PERIOD_NS - 1);
    std::vector<Station*> pollOrder;
    for (auto& station : stations) {
        station->nextPollNs = start + phase(random);
        pollOrder.push_back(station.get());
    }
    std::sort(pollOrder.begin(), pollOrder.end(),
              [](const Station* a, const Station* b) { return a->nextPollNs < b->nextPollNs; });
    observer->nextPollNs = start;
    const std::size_t talkerCount =
        std::min(stations.size(), static_cast<std::size_t>(settings.talkers));
    for (std::size_t t = 0; t < talkerCount; ++t) {
        stations[t]->nextFrameNs = talkFrom + static_cast<int64_t>(t) * FRAME_PERIOD_NS /
                                                  static_cast<int64_t>(talkerCount);
    }
    const std::size_t silentCount =
        settings.expiryPhase && stations.size() > talkerCount
            ? std::clamp<std::size_t>(stations.size() / 10, 1, stations.size() - talkerCount)
            : 0;
    nextStatusNs = start;

    latenciesUs.clear();
    observedPeriodicNs.clear();
    std::size_t cursor = 0;
    bool measuring = false;
    bool measured = false;
    int64_t probeUtcMs = 0;
    for (int64_t now = nowNs(); now < stopAt; now = nowNs()) {
        if (!measuring && now >= talkFrom) {
            measuring = true;
            onMeasuringStarts();
        }
        if (!measured && now >= probeAt) {
            measured = true;
            onMeasuringEnds();
            if (talkerCount > 0) {
                const auto probe =
                    ysf::makeDataPacket(stations[0]->callsign, stations[0]->callsign, "CQCQCQ", 0);
                probeUtcMs = utcNowMs();
                stations[0]->socket.send(probe.data(), probe.size());
            }
            for (std::size_t i = stations.size() - silentCount; i < stations.size(); ++i) {
                stations[i]->silent = true;
            }
        }
        // Every period keeps the first order, so the next poll due is always at the cursor.
        for (std::size_t sent = 0; sent < pollOrder.size() && pollOrder[cursor]->nextPollNs <= now;
             ++sent) {
            Station& station = *pollOrder[cursor];
            if (!station.silent) {
                station.sendPoll(now);
            }
            station.nextPollNs += POLL_PERIOD_NS;
            cursor = (cursor + 1) % pollOrder.size();
        }
        if (observer->nextPollNs <= now) {
            observer->sendPoll(now);
            observer->nextPollNs += OBSERVER_POLL_PERIOD_NS;
        }
        sendDueStatusRequests(now);
        int64_t nextEvent = std::min({stopAt, observer->nextPollNs,
                                      pollOrder.empty() ? stopAt : pollOrder[cursor]->nextPollNs});
        if (settings.statusRate > 0) {
            nextEvent = std::min(nextEvent, nextStatusNs);
        }
        for (std::size_t t = 0; t < talkerCount; ++t) {
            Station& talker = *stations[t];
            if (talker.nextFrameNs < talkUntil && talker.nextFrameNs <= now) {
                const bool last = talker.nextFrameNs + FRAME_PERIOD_NS >= talkUntil;
                auto frame = ysf::makeDataPacket(talker.callsign, talker.callsign, "CQCQCQ",
                                                 last ? ysf::END_OF_TRANSMISSION_BIT : 0);
                std::memcpy(frame.data() + MARK_OFFSET, FRAME_MARK, 4);
                const int64_t sentAt = nowNs();
                std::memcpy(frame.data() + TIME_OFFSET, &sentAt, sizeof sentAt);
                talker.socket.send(frame.data(), frame.size());
                ++talker.framesSent;
                talker.nextFrameNs += FRAME_PERIOD_NS;
            }
            if (talker.nextFrameNs < talkUntil) {
                nextEvent = std::min(nextEvent, talker.nextFrameNs);
            }
        }
        nextEvent = std::min(nextEvent, measuring ? (measured ? stopAt : probeAt) : talkFrom);
        const int64_t waitNs = std::max<int64_t>(0, nextEvent - nowNs());
        receiveReady(static_cast<int>((waitNs + NS_PER_MS - 1) / NS_PER_MS), talkFrom, talkUntil);
    }

    LoadReport report;
    report.stations = static_cast<int>(stations.size());
    uint64_t periodicPolls = 0;
    for (const auto& station : stations) {
        report.framesSent += station->framesSent;
        report.linked += station->heardReflector ? 1 : 0;
        periodicPolls += station->periodicPolls;
    }
    for (const auto& station : stations) {
        const uint64_t expected = report.framesSent - station->framesSent;
        report.framesExpected += expected;
        report.framesReceived += station->framesReceived;
        if (expected > 0) {
            const double loss =
                100.0 *
                static_cast<double>(expected - std::min(expected, station->framesReceived)) /
                static_cast<double>(expected);
            report.worstReceiverLoss = std::max(report.worstReceiverLoss, loss);
        }
    }
    if (!stations.empty()) {
        report.periodicPollsPerStationMinute = static_cast<double>(periodicPolls) /
                                               static_cast<double>(stations.size()) /
                                               (static_cast<double>(settings.seconds) / 60.0);
    }
    for (std::size_t i = 1; i < observedPeriodicNs.size(); ++i) {
        const int64_t intervalMs = (observedPeriodicNs[i] - observedPeriodicNs[i - 1]) / NS_PER_MS;
        report.periodicIntervalMinMs =
            i == 1 ? intervalMs : std::min(report.periodicIntervalMinMs, intervalMs);
        report.periodicIntervalMaxMs = std::max(report.periodicIntervalMaxMs, intervalMs);
    }
    report.watchdogProbeUtcMs = probeUtcMs;
    for (std::size_t i = stations.size() - silentCount; i < stations.size(); ++i) {
        report.silent.push_back(
            {stations[i]->callsign, stations[i]->socket.localPort(), stations[i]->lastPollUtcMs});
    }
    report.latenciesUs = std::move(latenciesUs);
    return report;
}

void LoadSimulation::sendDueStatusRequests(int64_t now) {
    if (settings.statusRate <= 0) {
        return;
    }
    const int64_t periodNs = NS_PER_S / settings.statusRate;
    for (; nextStatusNs <= now; nextStatusNs += periodNs) {
        monitor->sendTag(ysf::STATUS_TAG);
    }
}

void LoadSimulation::receiveReady(int timeoutMs, int64_t measuringFrom, int64_t measuringUntil) {
    std::array<epoll_event, EVENTS_PER_WAIT> events{};
    const int readyCount = ::epoll_wait(epollFd, events.data(), EVENTS_PER_WAIT, timeoutMs);
    for (int i = 0; i < readyCount; ++i) {
        const uint32_t id = events[static_cast<std::size_t>(i)].data.u32;
        if (id == MONITOR_ID) {
            std::array<uint8_t, DATAGRAM_CAPACITY> reply{};
            while (::recv(monitor->descriptor(), reply.data(), reply.size(), MSG_DONTWAIT) >= 0) {
            }
        } else {
            receiveFrom(id == OBSERVER_ID ? *observer : *stations[id], measuringFrom,
                        measuringUntil);
        }
    }
}

void LoadSimulation::receiveFrom(Station& station, int64_t measuringFrom, int64_t measuringUntil) {
    static std::array<std::array<uint8_t, DATAGRAM_CAPACITY>, BATCH> buffers;
    std::array<iovec, BATCH> parts{};
    std::array<mmsghdr, BATCH> messages{};
    for (std::size_t i = 0; i < BATCH; ++i) {
        parts[i] = {buffers[i].data(), DATAGRAM_CAPACITY};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int count =
            ::recvmmsg(station.socket.descriptor(), messages.data(), BATCH, MSG_DONTWAIT, nullptr);
        if (count <= 0) {
            return;
        }
        const int64_t arrived = nowNs();
        const bool inWindow = arrived >= measuringFrom && arrived < measuringUntil;
        for (int i = 0; i < count; ++i) {
            const uint8_t* datagram = buffers[static_cast<std::size_t>(i)].data();
            const unsigned length = messages[static_cast<std::size_t>(i)].msg_len;
            if (length == ysf::POLL_LENGTH && ysf::hasTag(datagram, ysf::POLL_TAG)) {
                station.heardReflector = true;
                if (station.isPeriodicPoll(arrived)) {
                    station.periodicPolls += inWindow ? 1 : 0;
                    if (&station == observer.get()) {
                        observedPeriodicNs.push_back(arrived);
                    }
                }
            } else if (length == ysf::DATA_LENGTH && ysf::hasTag(datagram, ysf::DATA_TAG) &&
                       std::memcmp(datagram + MARK_OFFSET, FRAME_MARK, 4) == 0) {
                int64_t sentAt = 0;
                std::memcpy(&sentAt, datagram + TIME_OFFSET, sizeof sentAt);
                if (sentAt >= measuringFrom) {
                    ++station.framesReceived;
                    latenciesUs.push_back(static_cast<uint32_t>((arrived - sentAt) / 1000));
                }
            }
        }
        if (static_cast<std::size_t>(count) < BATCH) {
            return;
        }
    }
}

void LoadSimulation::unlinkAll() const {
    for (const auto& station : stations) {
        station->socket.sendTag(ysf::UNLINK_TAG);
    }
    observer->socket.sendTag(ysf::UNLINK_TAG);
}
