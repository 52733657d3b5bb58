#include "tests/helpers/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

RawConnection::RawConnection(uint16_t port, const char* from) {
    descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval wait{3, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    connected = ::connect(descriptor, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
}

RawConnection::~RawConnection() {
    ::close(descriptor);
}

bool RawConnection::send(const std::string& bytes) const {
    return ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

std::string RawConnection::reply() const {
    std::string text;
    char buffer[4096];
    for (int reads = 0; reads < 1000; ++reads) {
        const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

void RawConnection::shrinkReceiveBuffer() const {
    const int small = 4096;
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

std::string RawConnection::readSome() const {
    char buffer[4096];
    const timeval wait{0, 100'000};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

bool RawConnection::closedNow() const {
    char byte = 0;
    const timeval wait{0, 10'000};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const ssize_t got = ::recv(descriptor, &byte, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string RawConnection::statusLine() const {
    const std::string text = reply();
    return text.substr(0, text.find("\r\n"));
}

std::string RawConnection::response() const {
    std::string text;
    char buffer[4096];
    for (int reads = 0; reads < 10000; ++reads) {
        const std::size_t headEnd = text.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            const std::size_t lengthAt = text.find("Content-Length: ");
            if (lengthAt != std::string::npos && lengthAt < headEnd &&
                text.size() >=
                    headEnd + 4 + std::strtoul(text.c_str() + lengthAt + 16, nullptr, 10)) {
                break;
            }
        }
        const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The text a stream sends until `needle` appears in it, at most 5 s.
std::string readUntil(const RawConnection& connection, const std::string& needle) {
    std::string text;
    for (int reads = 0; reads < 50 && text.find(needle) == std::string::npos; ++reads) {
        text += connection.readSome();
    }
    return text;
}
