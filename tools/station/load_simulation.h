#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tools/station/station_socket.h"
#include "tools/station/target.h"

struct LoadSettings {
    Target reflector;
    int stations = 10;
    int talkers = 1;
    int seconds = 10;
    unsigned seed = 1;
};

struct LoadReport {
    int stations = 0;
    // Stations that heard at least one poll from the reflector.
    int linked = 0;
    uint64_t framesSent = 0;
    uint64_t framesExpected = 0;
    uint64_t framesReceived = 0;
    // Loss of the receiver that lost most, in percent.
    double worstReceiverLoss = 0;
    // Relay latencies of every frame received, in microseconds.
    std::vector<uint32_t> latenciesUs;
};

// Many stations on one machine, each with its own UDP socket, linked to one reflector: every
// station polls every 5 s at its own random phase; the first `talkers` stream data frames at
// 10 per second, each carrying its send time, so every receiver can tell loss and latency.
// Runs single-threaded on epoll; the stations link during the first 5.5 s, then the talkers
// stream for `seconds`, then a second of grace collects frames still on their way.
class LoadSimulation {
  public:
    explicit LoadSimulation(const LoadSettings& settings);
    ~LoadSimulation();
    LoadSimulation(const LoadSimulation&) = delete;
    LoadSimulation& operator=(const LoadSimulation&) = delete;

    // False when the sockets could not all be made (errno tells why).
    bool isReady() const { return ready; }

    // Runs the whole simulation; `onMeasuringStarts` is called once the stations have linked,
    // just before the talkers start.
    LoadReport run(const std::function<void()>& onMeasuringStarts);

    // Sends an unlink from every station.
    void unlinkAll() const;

  private:
    struct Station;

    void receiveReady(int timeoutMs, int64_t measuringFrom);
    void receiveFrom(Station& station, int64_t measuringFrom);

    LoadSettings settings;
    std::vector<std::unique_ptr<Station>> stations;
    int epollFd = -1;
    bool ready = false;
    std::vector<uint32_t> latenciesUs;
};
