#include "tests/helpers/arrival_time.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <ctime>

void enableArrivalTimes(int descriptor) {
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

std::optional<int64_t> nextArrivalNs(int descriptor, int timeoutMs) {
    pollfd readiness{descriptor, POLLIN, 0};
    if (::poll(&readiness, 1, timeoutMs) <= 0) {
        return std::nullopt;
    }
    std::array<uint8_t, 512> bytes{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
    iovec part{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(descriptor, &message, MSG_DONTWAIT) < 0) {
        return std::nullopt;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
            return int64_t{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec;
        }
    }
    return std::nullopt;
}
