#pragma once

#include <cstdint>
#include <string>

// ICMP messages forged through a raw socket (root only, loopback only), as any host on the
// Internet may send them: "destination unreachable" from `from`, quoting a UDP datagram that
// 127.0.0.1:`quotedSourcePort` sent to 127.0.0.1:`quotedDestinationPort`.
class ForgedIcmp {
  public:
    ForgedIcmp();
    ~ForgedIcmp();
    ForgedIcmp(const ForgedIcmp&) = delete;
    ForgedIcmp& operator=(const ForgedIcmp&) = delete;

    // Whether a raw socket could be opened; why not, when not.
    bool open() const { return fd >= 0; }
    const std::string& whyNot() const { return problem; }

    // `code` 3 says the port is unreachable, 1 the host. False when the send failed.
    bool sendUnreachable(const std::string& from, uint16_t quotedSourcePort,
                         uint16_t quotedDestinationPort, uint8_t code) const;

  private:
    int fd = -1;
    std::string problem;
};
