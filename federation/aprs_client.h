#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/mutex.h"
#include "support/thread_annotations.h"

// The connection to an APRS-IS server, on a thread of its own so that the loop never waits for
// it: it logs in with `user CALL pass PASSCODE vers Tarnwell VERSION`, sends each line it is
// offered, reads and drops what the server says, and after a loss connects again, 1 s later at
// first and up to a minute after failures in a row. The loop offers lines without waiting; past
// QUEUE_CAPACITY waiting they are dropped and counted. It writes no log: the loop reads its state.
class AprsClient {
  public:
    static constexpr std::size_t QUEUE_CAPACITY = 64;
    static constexpr int CONNECT_TIMEOUT_MS = 5000;

    // `server` is HOST:PORT; `callsign` and `passcode` log in.
    AprsClient(std::string server, const std::string& callsign, const std::string& passcode,
               const std::string& version);
    ~AprsClient();
    AprsClient(const AprsClient&) = delete;
    AprsClient& operator=(const AprsClient&) = delete;

    void start();
    // Ends the thread; lines not sent are dropped.
    void stop();

    // A TNC2 line, without its line end; false when the queue was full (then it is dropped).
    bool offer(std::string line);

    bool connected() const { return connected_.load(std::memory_order_relaxed); }
    uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    const std::string& server() const { return serverText; }

    // The host and port of `server` as HOST:PORT ([ADDRESS]:PORT for IPv6); none when it is
    // not that form.
    static std::optional<std::pair<std::string, uint16_t>> hostAndPort(const std::string& server);

  private:
    void run();
    // Sends what the queue holds and drops what the server says while the connection lasts.
    void serve(int descriptor);
    // Waits `ms`, or less when stopped; true while it runs.
    bool pause(int ms);

    std::string serverText;
    std::string login;
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> dropped_{0};
    Mutex lock;
    CondVar changed;
    std::deque<std::string> queue GUARDED_BY(lock);
    bool stopping GUARDED_BY(lock) = false;
    std::thread thread;
};
