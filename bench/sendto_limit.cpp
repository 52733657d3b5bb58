// The physical limit of the relay on this machine: the CPU time of one plain sendto of a
// 155-byte datagram to one of N loopback sockets, sent round-robin as the relay does. Only
// the sending is timed; the receivers are drained between rounds, outside the timed part.
//
//   sendto_limit --stations N [--datagrams D]    prints "stations=N sendto_ns=T"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/option_value.h"

namespace {

int64_t threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    const long stations = optionValue(argc, argv, "--stations", 1000);
    const long datagrams = optionValue(argc, argv, "--datagrams", 300000);
    if (stations < 1 || stations > 1'000'000 || datagrams < 1) {
        std::fprintf(stderr, "usage: sendto_limit --stations N [--datagrams D]\n");
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    std::vector<int> receivers;
    std::vector<sockaddr_in> addresses;
    for (long i = 0; i < stations; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("sendto_limit: receiver socket");
            return 1;
        }
        receivers.push_back(fd);
        addresses.push_back(address);
    }
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    unsigned char datagram[155] = {'Y', 'S', 'F', 'D'};
    unsigned char sink[256];

    const long rounds = (datagrams + stations - 1) / stations;
    int64_t sendingNs = 0;
    for (long round = 0; round < rounds; ++round) {
        const int64_t start = threadCpuNs();
        for (const sockaddr_in& address : addresses) {
            ::sendto(sender, datagram, sizeof datagram, 0,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        sendingNs += threadCpuNs() - start;
        for (const int fd : receivers) {
            while (::recv(fd, sink, sizeof sink, 0) > 0) {
            }
        }
    }
    std::printf("stations=%ld sendto_ns=%.1f\n", stations,
                static_cast<double>(sendingNs) / static_cast<double>(rounds * stations));
    return 0;
}
