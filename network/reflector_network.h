#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "network/udp_socket.h"

// The reflector's one network endpoint: takes at most one datagram per call without waiting,
// answers status requests by itself, sends the reflector's polls and relays data packets.
// With debug on, every packet received but a status request, and every poll and data packet
// sent, is logged as a hex dump (before the send).
class ReflectorNetwork {
  public:
    // The name is cut or space-padded to 16 characters, the description to 14.
    ReflectorNetwork(const std::string& name, const std::string& description, uint32_t port,
                     bool debug);

    // Writes "Opening YSF network connection" on standard output, then opens the socket.
    bool open();

    // The length of the datagram now in `buffer` (at least 200 bytes), the rest of the 200
    // bytes cleared to zero; 0 when there is nothing for the caller: nothing waiting, a
    // receive error, or a status request, which has been answered. The sender is written
    // whenever a datagram arrived, status requests included.
    std::size_t readPacket(uint8_t* buffer, uint32_t& address, uint32_t& port);

    // Sends "YSFP" + "REFLECTOR "; true when all 14 bytes went.
    bool sendPoll(uint32_t address, uint32_t port);

    // Sends the first 155 bytes of `packet` unchanged; true when all of them went.
    bool sendData(const uint8_t* packet, uint32_t address, uint32_t port);

    // Rebuilds the status reply with `count` linked stations (sent as 999 above 999).
    void setLinkCount(uint32_t count);

    // Waits up to `milliseconds` for a datagram to arrive; false when none did.
    bool waitForPacket(uint32_t milliseconds);

  private:
    UdpSocket udpSocket;
    std::string name;
    std::string description;
    bool debug;
    std::string statusRecord;
};
