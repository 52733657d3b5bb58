// How long a user waits on an idle reflector: the answer to a poll, the status reply, the
// first frame of a transmission after a silence against the frames that follow it, and how
// evenly the periodic polls come. Talks to a reflector on 127.0.0.1 with every limit off and
// prints one line of key=value figures (milliseconds).
//
//   pacing_probe PORT [--answers N] [--transmissions N] [--silence-ms MS]
//
// Answers: N polls and N status requests, 50 to 150 ms apart, each timed to its reply.
// Transmissions: N times MS of silence (more than the 1.5 s watchdog), then ten frames 100 ms
// apart, each timed from the talker's send to the listener's receive. Meanwhile a third
// station notes every periodic poll; the answers to its own polls (it polls every 20 s to stay
// linked) are told apart by coming within 25 ms of them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_target.h"
#include "bench/option_value.h"
#include "network/packets.h"
#include "network/protocol.h"
#include "tools/station/station_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int REPLY_TIMEOUT_MS = 1000;
constexpr int FRAMES_PER_TRANSMISSION = 10;
constexpr auto FRAME_INTERVAL = std::chrono::milliseconds(100);
constexpr auto RELINK_INTERVAL = std::chrono::seconds(20);
constexpr auto OWN_ANSWER_WINDOW = std::chrono::milliseconds(25);

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// Sends `request` and times the first datagram of `replyLength` bytes that comes back.
std::optional<double> timeReply(const StationSocket& station, const std::string& request,
                                std::size_t replyLength) {
    station.drain();
    const auto start = Clock::now();
    station.send(request);
    while (msSince(start) < REPLY_TIMEOUT_MS) {
        const auto reply = station.receive(REPLY_TIMEOUT_MS);
        if (reply && reply->size() == replyLength) {
            return msSince(start);
        }
    }
    return std::nullopt;
}

// Notes when each periodic poll reaches a station that polls by itself every 20 s.
class PollSpacing {
  public:
    explicit PollSpacing(const Target& target) : station(target) {}

    void run(const std::atomic<bool>& stop) {
        auto nextPoll = Clock::now();
        std::optional<Clock::time_point> ownPoll;
        while (!stop) {
            if (Clock::now() >= nextPoll) {
                ownPoll = Clock::now();
                station.send(ysf::makePoll("SPACING").data(), ysf::POLL_LENGTH);
                nextPoll += RELINK_INTERVAL;
            }
            const auto datagram = station.receive(50);
            const auto now = Clock::now();
            if (!datagram || datagram->size() != ysf::POLL_LENGTH) {
                continue;
            }
            if (ownPoll && now - *ownPoll < OWN_ANSWER_WINDOW) {
                ownPoll.reset();
                continue;
            }
            arrivals.push_back(now);
        }
    }

    // The gaps between periodic polls; a gap around an answer that was taken for a periodic
    // poll, or a periodic poll taken for an answer, is left out.
    std::vector<double> gapsMs() const {
        std::vector<double> gaps;
        for (std::size_t i = 1; i < arrivals.size(); ++i) {
            const double gap =
                std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count();
            if (gap > 2500 && gap < 7500) {
                gaps.push_back(gap);
            }
        }
        return gaps;
    }

  private:
    StationSocket station;
    std::vector<Clock::time_point> arrivals;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: pacing_probe PORT [--answers N] [--transmissions N] [--silence-ms MS]\n",
                   stderr);
        return 2;
    }
    const auto parsed = loopbackTarget("pacing_probe", argv[1]);
    if (!parsed) {
        return 2;
    }
    const Target target = *parsed;
    const long answers = optionValue(argc, argv, "--answers", 200);
    const long transmissions = optionValue(argc, argv, "--transmissions", 30);
    const long silenceMs = optionValue(argc, argv, "--silence-ms", 2000);

    std::atomic<bool> stop{false};
    PollSpacing spacing(target);
    std::thread spacingThread([&] { spacing.run(stop); });

    std::mt19937 random(11);
    std::uniform_int_distribution<int> pause(50, 150);
    const StationSocket prober(target);
    const StationSocket asker(target);
    std::vector<double> pollMs;
    std::vector<double> statusMs;
    for (long i = 0; i < answers; ++i) {
        if (const auto ms = timeReply(prober, "YSFPPROBER    ", ysf::POLL_LENGTH)) {
            pollMs.push_back(*ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        if (const auto ms = timeReply(asker, "YSFS", ysf::STATUS_REPLY_LENGTH)) {
            statusMs.push_back(*ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }

    const StationSocket talker(target);
    const StationSocket listener(target);
    const auto data = ysf::makeDataPacket("TALKER", "G4ABC", "CQCQCQ", 0);
    std::vector<double> firstMs;
    std::vector<double> steadyMs;
    long lost = 0;
    auto lastRelink = Clock::now() - RELINK_INTERVAL;
    for (long t = 0; t < transmissions; ++t) {
        if (Clock::now() - lastRelink >= RELINK_INTERVAL) {
            talker.send(ysf::makePoll("TALKER").data(), ysf::POLL_LENGTH);
            listener.send(ysf::makePoll("LISTENER").data(), ysf::POLL_LENGTH);
            lastRelink = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(silenceMs));
        listener.drain();
        talker.drain();
        for (int f = 0; f < FRAMES_PER_TRANSMISSION; ++f) {
            const auto due = Clock::now() + FRAME_INTERVAL;
            const auto start = Clock::now();
            talker.send(data.data(), data.size());
            std::optional<double> ms;
            while (!ms && msSince(start) < REPLY_TIMEOUT_MS) {
                const auto got = listener.receive(REPLY_TIMEOUT_MS);
                if (got && got->size() == ysf::DATA_LENGTH) {
                    ms = msSince(start);
                }
            }
            if (!ms) {
                ++lost;
            } else {
                (f == 0 ? firstMs : steadyMs).push_back(*ms);
            }
            std::this_thread::sleep_until(due);
        }
    }
    stop = true;
    spacingThread.join();

    const auto gaps = spacing.gapsMs();
    const auto [shortest, longest] = std::minmax_element(gaps.begin(), gaps.end());
    std::printf(
        "poll_p50_ms=%.3f poll_p99_ms=%.3f poll_max_ms=%.3f status_p50_ms=%.3f "
        "status_p99_ms=%.3f first_frame_p50_ms=%.3f first_frame_p99_ms=%.3f "
        "first_frame_max_ms=%.3f steady_frame_p50_ms=%.3f steady_frame_p99_ms=%.3f "
        "frames_lost=%ld periodic_gaps=%zu periodic_gap_min_ms=%.1f periodic_gap_max_ms=%.1f\n",
        percentile(pollMs, 0.5), percentile(pollMs, 0.99), percentile(pollMs, 1.0),
        percentile(statusMs, 0.5), percentile(statusMs, 0.99), percentile(firstMs, 0.5),
        percentile(firstMs, 0.99), percentile(firstMs, 1.0), percentile(steadyMs, 0.5),
        percentile(steadyMs, 0.99), lost, gaps.size(), gaps.empty() ? -1.0 : *shortest,
        gaps.empty() ? -1.0 : *longest);
    return 0;
}
