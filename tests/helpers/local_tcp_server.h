#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

// A TCP server on loopback that takes one connection at a time and reads it line by line, as
// the tests play an APRS-IS server.
class LocalTcpServer {
  public:
    LocalTcpServer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~LocalTcpServer() {
        hangUp();
        ::close(listener);
    }
    // Takes the next connection, waiting up to `ms`; false when none came.
    bool accept(int ms) {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, ms) != 1) {
            return false;
        }
        connection = ::accept(listener, nullptr, nullptr);
        return connection >= 0;
    }
    // The next line the client sent, its line end included, waiting up to `ms` in all.
    std::string line(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string got;
        while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{connection, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) {
                continue;
            }
            char byte = 0;
            if (::recv(connection, &byte, 1, 0) != 1) {
                break;
            }
            got += byte;
        }
        return got;
    }
    void hangUp() {
        if (connection >= 0) {
            ::close(connection);
            connection = -1;
        }
    }

    uint16_t port = 0;

  private:
    int listener = -1;
    int connection = -1;
};
