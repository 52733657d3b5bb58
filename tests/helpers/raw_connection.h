#pragma once

#include <cstdint>
#include <string>

// A TCP connection to a local server from a chosen loopback address, for tests that speak
// HTTP byte by byte: slow heads, idle connections, streams that read nothing. Every wait is
// bounded: sends and receives give up after 3 s.
class RawConnection {
  public:
    explicit RawConnection(uint16_t port, const char* from = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(const std::string& bytes) const;
    // What the server sends until it closes or is quiet for 3 s.
    std::string reply() const;
    // A receive buffer of a few KiB, so that a client that reads nothing fills it soon.
    void shrinkReceiveBuffer() const;
    // What the server sends next, waiting up to 100 ms; empty when nothing came.
    std::string readSome() const;
    // Whether the server closed the connection, looking for up to 10 ms.
    bool closedNow() const;
    // The status line of the reply, or empty when the server closed without one.
    std::string statusLine() const;
    // One whole answer on a connection kept alive: its head and the body its Content-Length
    // gives, or what came before the server closed or was quiet for 3 s.
    std::string response() const;

    bool connected = false;

  private:
    int descriptor = -1;
};

// The text a stream sends until `needle` appears in it, at most 5 s.
std::string readUntil(const RawConnection& connection, const std::string& needle);
