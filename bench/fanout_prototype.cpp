// What this machine can do for a fan-out, with no reflector around it: a UDP socket on
// 127.0.0.1 that answers every poll with a poll and every status request with a 42-byte reply,
// keeps every host that polled, and sends each data packet to all of them but its sender from a
// pool of plain threads, each with a fixed share of the hosts and sendmmsg. No table, no timers, no
// log, no limits. The relay benchmark drives it with the same load as the reflector, so that each
// row can show the reflector's latency against the machine's at that moment. With --rooms a host
// hears nothing until its YSFO options name a DG-ID; then it is in that room, and a data packet
// goes to the sender's room only: the per-room sets of a reflector serving rooms by DG-ID, with
// no FICH read.
//
//   fanout_prototype --port P [--threads T] [--rooms 1]    runs until SIGTERM or SIGINT

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/option_value.h"

namespace {

constexpr std::size_t BATCH = 64;
constexpr std::size_t DATA_LENGTH = 155;
constexpr std::size_t POLL_LENGTH = 14;
constexpr std::size_t STATUS_LENGTH = 42;

volatile std::sig_atomic_t stopping = 0;

using Hosts = std::vector<sockaddr_in>;

struct Job {
    std::array<uint8_t, DATA_LENGTH> bytes{};
    std::shared_ptr<const Hosts> hosts;
    sockaddr_in sender{};
};

bool sameHost(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// One sender thread and its queue of jobs.
class Sender {
  public:
    explicit Sender(int fd_) : fd(fd_), thread([this] { serve(); }) {}
    ~Sender() {
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        wake.notify_one();
        thread.join();
    }

    void hand(Job job) {
        {
            std::lock_guard<std::mutex> guard(lock);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

  private:
    void serve() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [this] { return done || !jobs.empty(); });
                if (jobs.empty()) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            send(job);
        }
    }

    void send(const Job& job) const {
        iovec part{const_cast<uint8_t*>(job.bytes.data()), DATA_LENGTH};
        std::array<mmsghdr, BATCH> messages{};
        std::array<sockaddr_in, BATCH> addresses{};
        std::size_t count = 0;
        const auto flush = [&] {
            for (std::size_t first = 0; first < count;) {
                const int sent = ::sendmmsg(fd, messages.data() + first,
                                            static_cast<unsigned>(count - first), 0);
                first += sent > 0 ? static_cast<std::size_t>(sent) : 1;
            }
            count = 0;
        };
        for (const sockaddr_in& host : *job.hosts) {
            if (sameHost(host, job.sender)) {
                continue;
            }
            addresses[count] = host;
            messages[count] = mmsghdr{};
            messages[count].msg_hdr.msg_name = &addresses[count];
            messages[count].msg_hdr.msg_namelen = sizeof addresses[count];
            messages[count].msg_hdr.msg_iov = &part;
            messages[count].msg_hdr.msg_iovlen = 1;
            if (++count == BATCH) {
                flush();
            }
        }
        flush();
    }

    int fd;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool done = false;
    std::thread thread;
};

}  // namespace

int main(int argc, char** argv) {
    const long port = optionValue(argc, argv, "--port", 0);
    const long threadCount = optionValue(argc, argv, "--threads", 4);
    const bool byRoom = optionValue(argc, argv, "--rooms", 0) != 0;
    if (port < 1 || port > 65535 || threadCount < 1 || threadCount > 64) {
        std::fprintf(stderr, "usage: fanout_prototype --port P [--threads T]\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int bufferBytes = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("fanout_prototype: cannot bind");
        return 1;
    }

    std::vector<std::unique_ptr<Sender>> senders;
    for (long i = 0; i < threadCount; ++i) {
        senders.push_back(std::make_unique<Sender>(fd));
    }
    // Each room's hosts, split into the threads' shares; without rooms all are in room 0.
    constexpr std::size_t ROOMS = 100;
    std::vector<std::vector<Hosts>> building(ROOMS, std::vector<Hosts>(senders.size()));
    std::vector<std::vector<std::shared_ptr<const Hosts>>> shares(
        ROOMS,
        std::vector<std::shared_ptr<const Hosts>>(senders.size(), std::make_shared<const Hosts>()));
    std::set<std::pair<uint32_t, uint16_t>> known;
    std::map<std::pair<uint32_t, uint16_t>, std::size_t> roomOf;
    const auto join = [&](const sockaddr_in& host, std::size_t room) {
        const std::size_t share = known.size() % senders.size();
        building[room][share].push_back(host);
        shares[room][share] = std::make_shared<const Hosts>(building[room][share]);
    };
    const char pollAnswer[] = "YSFPREFLECTOR ";
    // A status reply of the right length, for probes that time it.
    const char statusReply[] = "YSFS00000Prototype       fan-out       000";

    std::array<std::array<uint8_t, 256>, 32> buffers{};
    std::array<sockaddr_in, 32> senderAddresses{};
    std::array<iovec, 32> parts{};
    std::array<mmsghdr, 32> messages{};
    while (stopping == 0) {
        pollfd readiness{fd, POLLIN, 0};
        if (::poll(&readiness, 1, 100) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < messages.size(); ++i) {
            parts[i] = {buffers[i].data(), buffers[i].size()};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &senderAddresses[i];
            messages[i].msg_hdr.msg_namelen = sizeof senderAddresses[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int count = ::recvmmsg(fd, messages.data(), messages.size(), MSG_DONTWAIT, nullptr);
        for (int i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const uint8_t* datagram = buffers[at].data();
            const sockaddr_in& from = senderAddresses[at];
            if (messages[at].msg_len >= 4 && std::memcmp(datagram, "YSFP", 4) == 0) {
                if (known.insert({from.sin_addr.s_addr, from.sin_port}).second && !byRoom) {
                    join(from, 0);
                }
                ::sendto(fd, pollAnswer, POLL_LENGTH, 0, reinterpret_cast<const sockaddr*>(&from),
                         sizeof from);
            } else if (messages[at].msg_len >= 4 && std::memcmp(datagram, "YSFS", 4) == 0) {
                ::sendto(fd, statusReply, STATUS_LENGTH, 0,
                         reinterpret_cast<const sockaddr*>(&from), sizeof from);
            } else if (byRoom && messages[at].msg_len > 14 &&
                       std::memcmp(datagram, "YSFO", 4) == 0) {
                const std::size_t room =
                    std::strtoul(std::string(reinterpret_cast<const char*>(datagram) + 14,
                                             messages[at].msg_len - 14)
                                     .c_str(),
                                 nullptr, 10);
                if (room < ROOMS &&
                    roomOf.emplace(std::pair{from.sin_addr.s_addr, from.sin_port}, room).second) {
                    join(from, room);
                }
            } else if (messages[at].msg_len >= 4 && std::memcmp(datagram, "YSFD", 4) == 0) {
                const auto found = roomOf.find({from.sin_addr.s_addr, from.sin_port});
                const std::size_t room = found != roomOf.end() ? found->second : 0;
                for (std::size_t share = 0; share < senders.size(); ++share) {
                    Job job;
                    std::memcpy(job.bytes.data(), datagram, DATA_LENGTH);
                    job.hosts = shares[room][share];
                    job.sender = from;
                    senders[share]->hand(std::move(job));
                }
            }
        }
    }
    senders.clear();
    ::close(fd);
    return 0;
}
