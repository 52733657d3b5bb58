// A crowd of viewers of the status server, for the viewers benchmark: event streams from many
// loopback addresses, idle and slow-drip connections from others, and a probe of /api/status
// from one more, all at once for a number of seconds. Prints one line of key=value figures:
// how many streams were open, how many events each got of those that any stream got, how late
// they came after the loop made them, and how fast the probe was answered.
//
//   viewer_crowd --port HTTP_PORT [--streams 1000] [--stream-addresses 100] [--idle 100]
//                [--drip 100] [--idle-addresses 50] [--seconds 30] [--warm-up 3]
//
// Streams come from 127.0.1.1 up, idle and slow connections from 127.0.2.1 up, the probe from
// 127.0.3.1. A stream asks in HTTP/1.0, so that its body is the events as they stand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/option_value.h"

namespace {

// Wall-clock time, because it is compared with the times written inside the events; deadlines and
// durations use steadyNowMs, and the two scales must never be mixed.
int64_t utcNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double steadyNowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "2026-12-26T16:07:47.997Z" as milliseconds since 1970; 0 when it is not that.
int64_t isoMs(const char* text) {
    std::tm parts{};
    int millis = 0;
    // All seven numbers must be read for the text to count; a shorter match is refused.
    if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7) {
        return 0;
    }
    // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. timegm then
    // takes the fields as UTC, whatever the local time zone.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&parts)) * 1000 + millis;
}

// Binds to `from` with port 0, so the server sees that address and the kernel picks the port. The
// caller owns the descriptor; -1 means the connect failed at once. With `blocking` false a connect
// still in progress counts as success, and a later failure only shows when the descriptor is used.
int connectFrom(const std::string& from, uint16_t port, bool blocking) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Sorts its own copy and takes the value at share * size, cut down to a whole index and held to
// the last one: of 4 values, 0.50 gives index 2, and 1.0 gives 4, held to 3, the maximum. No
// values give 0.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// One place in the crowd, which outlives its connections: open() resets `text`, `scanned` and
// `headDone` for each new connection, while `snapshots` and `ids` go on adding up across them.
struct Viewer {
    enum Kind { Stream, Idle, Drip };
    Kind kind = Stream;
    std::string from;
    int descriptor = -1;
    std::string text;
    // Where in `text` the next search for the end of an event may begin, so that a long unfinished
    // event is not searched from its start at every read.
    std::size_t scanned = 0;
    bool headDone = false;
    int snapshots = 0;
    std::vector<uint64_t> ids;  // the events it got after the warm-up
};

// The state of the epoll loop, used by the main thread alone. A viewer is known to epoll by its
// index in `viewers`, so the vector must be filled before the first open() and keep its order
// afterwards.
struct Crowd {
    uint16_t port = 0;
    int epoll = -1;
    double startMs = 0;
    // A moment on the steady clock, not a length of time.
    double warmUpMs = 0;
    std::vector<Viewer> viewers;
    std::vector<double> latenciesMs;
    std::map<uint64_t, int64_t> madeUtc;  // event id -> when the loop made it
    long reconnects = 0;
    // Counts successful reads on slow connections, so one answer that arrives in two pieces adds
    // two.
    long dripAnswers = 0;
    long streamsEnded = 0;
    std::size_t pollsBytes = 0;
    long pollsEvents = 0;

    // Serves both the first opening and every reopening; the old descriptor must already be
    // closed, since it is overwritten here. When the connect fails at once the viewer keeps -1 and
    // is not registered, so the loop hears no more of it.
    void open(std::size_t index) {
        Viewer& viewer = viewers[index];
        viewer.descriptor = connectFrom(viewer.from, port, false);
        viewer.text.clear();
        viewer.scanned = 0;
        viewer.headDone = false;
        if (viewer.descriptor < 0) {
            return;
        }
        epoll_event event{};
        // Level-triggered: bytes left unread are reported again by the next wait, which lets
        // readable() stop early.
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = index;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, viewer.descriptor, &event);
        if (viewer.kind == Viewer::Stream) {
            const char request[] = "GET /api/events HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            // The connection may not be up yet: the kernel queues the bytes once it is, or
            // the write fails and the close is seen below.
            for (int tries = 0; tries < 200; ++tries) {
                // The sockets do not block, so a send before the connection is up fails and is
                // tried again 1 ms later, up to 200 times. The loop serves no other viewer
                // meanwhile. The size leaves out the literal's closing zero byte.
                if (::send(viewer.descriptor, request, sizeof request - 1, MSG_NOSIGNAL) > 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // Does nothing for a viewer already closed. The descriptor leaves epoll while it is still
    // valid, and -1 then marks the place as empty.
    void close(std::size_t index) {
        Viewer& viewer = viewers[index];
        if (viewer.descriptor >= 0) {
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, viewer.descriptor, nullptr);
            ::close(viewer.descriptor);
            viewer.descriptor = -1;
        }
    }

    // Each whole event in the stream's text so far.
    void readEvents(Viewer& viewer, double nowMs) {
        // The HTTP head is cut off once per connection; until its blank line has come, the bytes
        // just wait in `text`.
        if (!viewer.headDone) {
            const std::size_t end = viewer.text.find("\r\n\r\n");
            if (end == std::string::npos) {
                return;
            }
            viewer.text.erase(0, end + 4);
            viewer.headDone = true;
        }
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = viewer.text.find("\n\n", std::max(start, viewer.scanned));
            if (end == std::string::npos) {
                // Steps back one character, as the last one may be the first half of a "\n\n".
                // With "id: 1-7\n" (8 characters) the next search starts at 7 and finds the end
                // once the second newline arrives.
                viewer.scanned = viewer.text.size() > 0 ? viewer.text.size() - 1 : 0;
                break;
            }
            const std::string event = viewer.text.substr(start, end - start);
            start = end + 2;
            viewer.scanned = start;
            if (event.rfind("id: ", 0) != 0) {
                continue;  // a keep-alive
            }
            // The number after the dash identifies the event: "id: 5-42" gives 42. It is the key
            // by which the streams are compared, so the part before the dash plays no role.
            const std::size_t dash = event.find('-');
            const uint64_t id = std::strtoull(event.c_str() + dash + 1, nullptr, 10);
            // A snapshot is counted apart and its id is not noted, so it is neither timed nor
            // looked for as a missed event.
            if (event.find("\nevent: snapshot\n") != std::string::npos) {
                ++viewer.snapshots;
                continue;
            }
            if (event.find("\nevent: polls\n") != std::string::npos) {
                pollsBytes += event.size();
                ++pollsEvents;
            }
            // The last time field in the event is the one used; 8 is the length of the searched
            // text, so isoMs starts at the first digit of the year.
            const std::size_t time = event.rfind("\"time\":\"");
            const int64_t made = time != std::string::npos ? isoMs(event.c_str() + time + 8) : 0;
            const int64_t now = utcNowMs();
            // Only the latencies depend on the warm-up here. Ids are noted from the start, and
            // main later picks those that count by the time the event was made.
            if (nowMs >= warmUpMs) {
                latenciesMs.push_back(static_cast<double>(now - made));
            }
            viewer.ids.push_back(id);
            // emplace leaves an existing entry alone, so the first stream to deliver an id sets
            // its time and the others change nothing.
            madeUtc.emplace(id, made);
        }
        viewer.text.erase(0, start);
        // `scanned` was measured before the handled events were cut off: with 100 characters, 80
        // of them handled, 99 becomes 19 in the 20 that remain.
        viewer.scanned -= std::min(viewer.scanned, start);
    }

    // Reads until the socket is empty, but at most 64 times (4 MB), so that one busy connection
    // cannot hold up the others. Stream text is parsed once, after the reads.
    void readable(std::size_t index, double nowMs) {
        Viewer& viewer = viewers[index];
        char buffer[65536];
        for (int reads = 0; reads < 64; ++reads) {
            const ssize_t got = ::recv(viewer.descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                if (viewer.kind == Viewer::Stream) {
                    viewer.text.append(buffer, static_cast<std::size_t>(got));
                } else if (viewer.kind == Viewer::Drip) {
                    ++dripAnswers;
                }
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            // Closed by the server: an idle or slow one is opened again, as an attacker would.
            if (viewer.kind == Viewer::Stream) {
                ++streamsEnded;
            }
            // Close must come before open, which overwrites the descriptor. The return matters
            // too: `viewer` now stands for a new connection with empty text.
            close(index);
            ++reconnects;
            open(index);
            return;
        }
        if (viewer.kind == Viewer::Stream) {
            readEvents(viewer, nowMs);
        }
    }
};

// Filled by the probe's thread; main may read it only after joining that thread.
struct Probe {
    std::vector<double> answeredMs;
    long failed = 0;
};

// Asks one at a time over a fresh connection, until `untilMs`. The time taken runs from before the
// connect until the server has closed, so it covers the whole reply.
void probe(uint16_t port, double untilMs, Probe& result) {
    const std::string request =
        "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (int asks = 0; asks < 100000 && steadyNowMs() < untilMs; ++asks) {
        const double start = steadyNowMs();
        const int descriptor = connectFrom("127.0.3.1", port, true);
        // The two seconds limit each single recv, not the whole answer.
        const timeval wait{2, 0};
        bool good = false;
        if (descriptor >= 0) {
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            ::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL);
            std::string reply;
            char buffer[65536];
            for (int reads = 0; reads < 10000; ++reads) {
                const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    // Only an orderly close by the server after a 200 status line is good; a
                    // timeout or an error gives a negative `got` and counts as failed, whatever
                    // had already arrived.
                    good = got == 0 && reply.rfind("HTTP/1.1 200 ", 0) == 0;
                    break;
                }
                reply.append(buffer, static_cast<std::size_t>(got));
            }
            ::close(descriptor);
        }
        if (good) {
            result.answeredMs.push_back(steadyNowMs() - start);
        } else {
            ++result.failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long port = optionValue(argc, argv, "--port", 0);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: viewer_crowd --port HTTP_PORT [--streams N] ...\n");
        return 2;
    }
    const long streams = optionValue(argc, argv, "--streams", 1000);
    // At least 1, because it divides in the remainder that spreads the streams over the addresses.
    const long streamAddresses = std::max(1L, optionValue(argc, argv, "--stream-addresses", 100));
    const long idle = optionValue(argc, argv, "--idle", 100);
    const long drip = optionValue(argc, argv, "--drip", 100);
    const long idleAddresses = std::max(1L, optionValue(argc, argv, "--idle-addresses", 50));
    const long seconds = std::clamp(optionValue(argc, argv, "--seconds", 30), 1L, 3600L);
    // Clamped after `seconds`, so at least one second is left to measure: 10 seconds with a
    // warm-up of 30 gives 9.
    const long warmUp = std::clamp(optionValue(argc, argv, "--warm-up", 3), 0L, seconds - 1);

    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Each viewer holds a descriptor, 1200 with the default counts, so the soft limit is raised to
    // the hard one before any is opened.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    Crowd crowd;
    crowd.port = static_cast<uint16_t>(port);
    crowd.epoll = ::epoll_create1(0);
    crowd.startMs = steadyNowMs();
    // The same start on the wall clock, to pick events by the time they were made; the deadlines
    // below use the steady one. Opening the crowd falls within the warm-up, as both are taken
    // before it.
    const int64_t startUtc = utcNowMs();
    crowd.warmUpMs = crowd.startMs + static_cast<double>(warmUp) * 1000;
    const double endMs = crowd.startMs + static_cast<double>(seconds) * 1000;
    for (long i = 0; i < streams; ++i) {
        Viewer viewer;
        // With the defaults, 1000 streams over 100 addresses make 10 connections from each.
        viewer.from = "127.0.1." + std::to_string(1 + i % streamAddresses);
        crowd.viewers.push_back(viewer);
    }
    for (long i = 0; i < idle + drip; ++i) {
        Viewer viewer;
        // The idle ones come first, then the slow ones, over the same addresses: 100 and 100 over
        // 50 make two of each kind per address.
        viewer.kind = i < idle ? Viewer::Idle : Viewer::Drip;
        viewer.from = "127.0.2." + std::to_string(1 + i % idleAddresses);
        crowd.viewers.push_back(viewer);
    }
    for (std::size_t i = 0; i < crowd.viewers.size(); ++i) {
        crowd.open(i);
    }
    Probe probed;
    // The thread gets copies of the port and the end time but a reference to `probed`, which must
    // stay untouched here until the join.
    std::thread prober(probe, crowd.port, endMs, std::ref(probed));

    // Has no closing blank line, so the request stays unfinished while each later "a" lengthens
    // the X-Slow value.
    const std::string dripHead = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    double nextDripMs = 0;
    long dripBytes = 0;
    epoll_event events[256];
    for (long waits = 0; waits < 10'000'000; ++waits) {
        const double nowMs = steadyNowMs();
        if (nowMs >= endMs) {
            break;
        }
        if (nowMs >= nextDripMs) {
            nextDripMs = nowMs + 1000;
            for (Viewer& viewer : crowd.viewers) {
                if (viewer.kind == Viewer::Drip && viewer.descriptor >= 0) {
                    const std::string bytes = dripBytes == 0 ? dripHead : std::string("a");
                    ::send(viewer.descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                }
            }
            // Counts rounds, one a second: the head goes out in round 0 and a single letter in
            // each round after it.
            ++dripBytes;
        }
        // Waits 50 ms at most, so the end time and the next drip are noticed even when no viewer
        // has anything to read.
        const int ready = ::epoll_wait(crowd.epoll, events, 256, 50);
        for (int i = 0; i < ready; ++i) {
            crowd.readable(events[i].data.u64, steadyNowMs());
        }
    }
    prober.join();

    // The events any stream got that the loop made after the warm-up and a second before the
    // end, so that every stream was open and had time to get them; then how many of them each
    // stream missed.
    const int64_t firstCountedUtc = startUtc + warmUp * 1000;
    const int64_t lastCountedUtc = utcNowMs() - 1000;
    std::vector<uint64_t> counted;
    for (const auto& [id, made] : crowd.madeUtc) {
        if (made >= firstCountedUtc && made <= lastCountedUtc) {
            counted.push_back(id);
        }
    }
    long open = 0;
    long missing = 0;
    long resyncs = 0;
    for (Viewer& viewer : crowd.viewers) {
        if (viewer.kind != Viewer::Stream) {
            continue;
        }
        open += viewer.descriptor >= 0 ? 1 : 0;
        // The first snapshot is expected; three on one stream count as two more, including those
        // that followed a reopening.
        resyncs += std::max(0, viewer.snapshots - 1);
        // binary_search needs sorted ids; an id received twice does no harm. `missing` adds up
        // over streams, so one event that two streams lack counts as two.
        std::sort(viewer.ids.begin(), viewer.ids.end());
        for (const uint64_t id : counted) {
            missing += std::binary_search(viewer.ids.begin(), viewer.ids.end(), id) ? 0 : 1;
        }
    }
    std::printf(
        "streams=%ld streams_open=%ld streams_ended=%ld events=%zu events_missed=%ld "
        "snapshots_again=%ld event_p50_ms=%.1f event_p99_ms=%.1f event_max_ms=%.1f "
        "status_answered=%zu status_failed=%ld status_p50_ms=%.2f status_p99_ms=%.2f "
        "status_max_ms=%.2f reconnects=%ld drip_answers=%ld polls_event_bytes=%zu\n",
        streams, open, crowd.streamsEnded, counted.size(), missing, resyncs,
        percentile(crowd.latenciesMs, 0.50), percentile(crowd.latenciesMs, 0.99),
        percentile(crowd.latenciesMs, 1.0), probed.answeredMs.size(), probed.failed,
        percentile(probed.answeredMs, 0.50), percentile(probed.answeredMs, 0.99),
        percentile(probed.answeredMs, 1.0), crowd.reconnects, crowd.dripAnswers,
        crowd.pollsEvents > 0 ? crowd.pollsBytes / static_cast<std::size_t>(crowd.pollsEvents) : 0);
    return 0;
}
