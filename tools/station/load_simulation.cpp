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
constexpr int64_t POLL_PERIOD_NS = 5'000 * NS_PER_MS;
constexpr int64_t FRAME_PERIOD_NS = 100 * NS_PER_MS;
constexpr int64_t LINKING_NS = 5'500 * NS_PER_MS;
constexpr int64_t GRACE_NS = 1'000 * NS_PER_MS;
constexpr std::size_t BATCH = 32;
constexpr std::size_t DATAGRAM_CAPACITY = 256;
constexpr int EVENTS_PER_WAIT = 1024;

// A load frame's payload: a mark, then the sender's monotonic send time in nanoseconds.
constexpr char FRAME_MARK[] = "LOAD";
constexpr std::size_t MARK_OFFSET = ysf::PAYLOAD_OFFSET;
constexpr std::size_t TIME_OFFSET = MARK_OFFSET + 4;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string stationCallsign(int index) {
    char callsign[16];
    std::snprintf(callsign, sizeof callsign, "LD%05d", index);
    return callsign;
}

}  // namespace

struct LoadSimulation::Station {
    Station(const Target& reflector, int index)
        : socket(reflector), callsign(stationCallsign(index)), poll(ysf::makePoll(callsign)) {}

    StationSocket socket;
    std::string callsign;
    std::array<uint8_t, ysf::POLL_LENGTH> poll;
    int64_t nextPollNs = 0;
    int64_t nextFrameNs = 0;
    uint64_t framesSent = 0;
    uint64_t framesReceived = 0;
    bool heardReflector = false;
};

LoadSimulation::LoadSimulation(const LoadSettings& settings_) : settings(settings_) {
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        return;
    }
    stations.reserve(static_cast<std::size_t>(settings.stations));
    for (int i = 0; i < settings.stations; ++i) {
        auto station = std::make_unique<Station>(settings.reflector, i);
        if (!station->socket.isOpen()) {
            return;
        }
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.u32 = static_cast<uint32_t>(i);
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, station->socket.descriptor(), &interest) != 0) {
            return;
        }
        stations.push_back(std::move(station));
    }
    ready = true;
}

LoadSimulation::~LoadSimulation() {
    if (epollFd >= 0) {
        ::close(epollFd);
    }
}

LoadReport LoadSimulation::run(const std::function<void()>& onMeasuringStarts) {
    const int64_t start = nowNs();
    const int64_t talkFrom = start + LINKING_NS;
    const int64_t talkUntil = talkFrom + settings.seconds * 1000 * NS_PER_MS;
    const int64_t stopAt = talkUntil + GRACE_NS;

    std::mt19937 random(settings.seed);
    std::uniform_int_distribution<int64_t> phase(0, POLL_PERIOD_NS - 1);
    std::vector<Station*> pollOrder;
    for (auto& station : stations) {
        station->nextPollNs = start + phase(random);
        pollOrder.push_back(station.get());
    }
    std::sort(pollOrder.begin(), pollOrder.end(),
              [](const Station* a, const Station* b) { return a->nextPollNs < b->nextPollNs; });
    const std::size_t talkerCount =
        std::min(stations.size(), static_cast<std::size_t>(settings.talkers));
    for (std::size_t t = 0; t < talkerCount; ++t) {
        stations[t]->nextFrameNs = talkFrom + static_cast<int64_t>(t) * FRAME_PERIOD_NS /
                                                  static_cast<int64_t>(talkerCount);
    }

    latenciesUs.clear();
    std::size_t cursor = 0;
    bool measuring = false;
    for (int64_t now = nowNs(); now < stopAt; now = nowNs()) {
        if (!measuring && now >= talkFrom) {
            measuring = true;
            onMeasuringStarts();
        }
        // Every period keeps the first order, so the next poll due is always at the cursor.
        for (std::size_t sent = 0; sent < pollOrder.size() && pollOrder[cursor]->nextPollNs <= now;
             ++sent) {
            Station& station = *pollOrder[cursor];
            station.socket.send(station.poll.data(), station.poll.size());
            station.nextPollNs += POLL_PERIOD_NS;
            cursor = (cursor + 1) % pollOrder.size();
        }
        int64_t nextEvent =
            std::min(stopAt, pollOrder.empty() ? stopAt : pollOrder[cursor]->nextPollNs);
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
        if (!measuring) {
            nextEvent = std::min(nextEvent, talkFrom);
        }
        const int64_t waitNs = std::max<int64_t>(0, nextEvent - nowNs());
        receiveReady(static_cast<int>((waitNs + NS_PER_MS - 1) / NS_PER_MS), talkFrom);
    }

    LoadReport report;
    report.stations = static_cast<int>(stations.size());
    for (const auto& station : stations) {
        report.framesSent += station->framesSent;
        report.linked += station->heardReflector ? 1 : 0;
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
    report.latenciesUs = std::move(latenciesUs);
    return report;
}

void LoadSimulation::receiveReady(int timeoutMs, int64_t measuringFrom) {
    std::array<epoll_event, EVENTS_PER_WAIT> events{};
    const int readyCount = ::epoll_wait(epollFd, events.data(), EVENTS_PER_WAIT, timeoutMs);
    for (int i = 0; i < readyCount; ++i) {
        receiveFrom(*stations[events[static_cast<std::size_t>(i)].data.u32], measuringFrom);
    }
}

void LoadSimulation::receiveFrom(Station& station, int64_t measuringFrom) {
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
        for (int i = 0; i < count; ++i) {
            const uint8_t* datagram = buffers[static_cast<std::size_t>(i)].data();
            const unsigned length = messages[static_cast<std::size_t>(i)].msg_len;
            if (length == ysf::POLL_LENGTH && ysf::hasTag(datagram, ysf::POLL_TAG)) {
                station.heardReflector = true;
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
}
