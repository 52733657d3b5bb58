#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "network/protocol.h"
#include "platform/ready_set.h"
#include "tools/station/station_socket.h"
#include "tools/station/target.h"

// One simulated station: its socket, its poll, when it polls and talks next, and what it heard.
struct LoadStation {
    LoadStation(const Target& reflector, const std::string& callsign);

    // The first time twice: a reflector may relay only to stations that polled twice.
    void sendPoll(int64_t now);
    // True when a poll received at `now` is one of the reflector's periodic polls.
    bool isPeriodicPoll(int64_t now);

    StationSocket socket;
    // Which node of the room it is linked to: 0 the reflector, then the others in turn.
    std::size_t node = 0;
    // With rooms by DG-ID, the DG-ID of its room: its options name it after its first poll,
    // and its frames carry it in their FICH.
    std::optional<uint8_t> room;
    std::string callsign;
    std::array<uint8_t, ysf::POLL_LENGTH> poll;
    int64_t nextPollNs = 0;
    // When it talks: its next frame, none once past the talking time.
    bool talks = false;
    int64_t nextFrameNs = 0;
    int64_t lastPollNs = 0;
    int64_t lastPollUtcMs = 0;
    int answersDue = 0;
    // Whether it stops polling after the talking, and whether it has.
    bool fallsSilent = false;
    bool silent = false;
    uint64_t framesSent = 0;
    uint64_t framesReceived = 0;
    uint64_t periodicPolls = 0;
    bool heardReflector = false;
};

// The moments of a load run, on the monotonic clock in nanoseconds.
struct LoadTimeline {
    int64_t start = 0;
    int64_t talkFrom = 0;
    int64_t talkUntil = 0;
    int64_t probeAt = 0;
    int64_t stopAt = 0;
};

// The stations that one thread of the load runs, on an epoll set of their own: it sends their
// polls and frames and takes what the reflector sends them, from the timeline's start to its
// stop. The first share may also hold the observer (polls every 20 s, so every other poll it
// receives is a periodic one), the prober (sends the watchdog's probe frame at probeAt) and
// the status requests of the whole run.
class LoadShare {
  public:
    explicit LoadShare(std::vector<LoadStation*> stations);
    LoadShare(const LoadShare&) = delete;
    LoadShare& operator=(const LoadShare&) = delete;

    // False when the ready set could not take the sockets (errno tells why).
    bool isReady() const { return ready; }

    // Gives this share the observer, the prober and `statusRate` requests a second from
    // `monitor`.
    bool addExtras(LoadStation* observer, LoadStation* prober, StationSocket* monitor,
                   int statusRate);

    // Runs the share until the timeline's stop.
    void run(const LoadTimeline& timeline);

    std::vector<uint32_t>& latenciesUs() { return latencies; }
    const std::vector<std::vector<uint32_t>>& latenciesUsByNode() const { return byNode; }
    const std::vector<int64_t>& observedPeriodicNs() const { return observed; }
    // UTC time the probe frame went, or 0.
    int64_t probeUtcMs() const { return probeSentUtcMs; }

  private:
    void sendDue(int64_t now, const LoadTimeline& timeline);
    int64_t nextEvent(int64_t now, const LoadTimeline& timeline) const;
    // True when anything was received.
    bool receiveReady(int timeoutMs, const LoadTimeline& timeline);
    void receiveFrom(LoadStation& station, const LoadTimeline& timeline);

    std::vector<LoadStation*> stations;
    std::vector<LoadStation*> pollOrder;
    std::vector<LoadStation*> talkers;
    std::size_t cursor = 0;
    LoadStation* observer = nullptr;
    LoadStation* prober = nullptr;
    StationSocket* monitor = nullptr;
    int statusRate = 0;
    int64_t nextStatusNs = 0;
    bool probed = false;
    int64_t probeSentUtcMs = 0;
    int64_t lastReceivedNs = 0;
    platform::ReadySet readable;
    bool ready = false;
    std::vector<uint32_t> latencies;
    std::vector<std::vector<uint32_t>> byNode;
    std::vector<int64_t> observed;
};

// A load frame's payload: a mark, then the sender's monotonic send time in nanoseconds.
inline constexpr char LOAD_FRAME_MARK[] = "LOAD";
// Behind the sync and the FICH, which a frame of a room carries.
inline constexpr std::size_t LOAD_MARK_OFFSET = ysf::FICH_OFFSET + ysf::FICH_LENGTH;
inline constexpr std::size_t LOAD_TIME_OFFSET = LOAD_MARK_OFFSET + 4;
inline constexpr int64_t LOAD_FRAME_PERIOD_NS = 100'000'000;

int64_t loadNowNs();
int64_t loadUtcNowMs();
