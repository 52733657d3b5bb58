#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "network/datagram.h"
#include "network/room_ports.h"
#include "network/shared_sender.h"
#include "network/udp_socket.h"

// The reflector's transport for the YSF packets: takes at most one datagram per call without
// waiting, sends the reflector's poll, relays data packets and sends status replies that it is
// handed. Beside the reflector's port it serves the rooms' own ports (RoomPorts): a datagram
// names the port it came to (`via`, 0 for the reflector's), and whatever goes to a station of
// a room's port goes out from that port. It decides nothing. With debug on, every datagram
// received but a status request, and every poll and data packet sent, is logged as a hex dump
// (before the send).
class ReflectorNetwork {
  public:
    // [Network]'s Address, Port and Debug.
    struct Settings {
        // As UdpSocket takes it: empty for every local address of both families.
        std::string address;
        uint32_t port = 0;
        bool debug = false;

        bool operator==(const Settings&) const = default;
    };

    explicit ReflectorNetwork(const Settings& settings);

    // Writes "Opening YSF network connection" on standard output, then opens the socket and
    // the rooms' ports.
    bool open();
    // The rooms' own ports now; false when a new one could not be bound (its socket said why).
    bool roomPortsAre(const std::vector<uint16_t>& ports) {
        return roomPortSockets.portsAre(ports);
    }
    // The rooms' ports named so far, open or not.
    std::vector<uint16_t> roomPorts() const { return roomPortSockets.ports(); }
    // Whether `via` is the reflector's port or an open room port.
    bool serves(uint16_t via) const { return via == 0 || roomPortSockets.socketOf(via) != nullptr; }

    // True when a datagram arrived: it is in `datagram`, zeros behind it, with its sender.
    // False when nothing is waiting or the receive failed (the socket has logged why).
    bool readPacket(Datagram& datagram);

    // Sends "YSFP" + "REFLECTOR "; true when all 14 bytes went.
    bool sendPoll(const Endpoint& destination);

    // Sends the first 155 bytes of `packet` unchanged; true when all of them went.
    bool sendData(std::span<const uint8_t> packet, const Endpoint& destination);
    // The same to every destination but `skip` in turn, from the port `via`: in batches, or
    // with debug on one at a time, each dumped before its send as sendData does.
    void sendDataToEach(std::span<const uint8_t> packet, std::span<const Endpoint> destinations,
                        Endpoint skip, uint16_t via = 0);
    // The poll to every destination in turn, as sendDataToEach sends data.
    void sendPollToEach(std::span<const Endpoint> destinations, uint16_t via = 0);

    // Sends a 42-byte status reply, never dumped.
    bool sendStatusReply(const std::string& reply, const Endpoint& destination);

    // The answer to a poll and a status reply, sent with the other answers to the same batch of
    // datagrams from the kernel: each kind in one batched send at flushAnswers(), or at once
    // when ANSWERS_HELD wait (with debug on, a poll answer goes at once, dumped as sendPoll
    // dumps it). An answer to a room's port goes at once, from that port.
    void answerPoll(const Endpoint& destination, uint16_t via = 0);
    void answerStatus(const std::string& reply, const Endpoint& destination, uint16_t via = 0);
    void flushAnswers();
    static constexpr std::size_t ANSWERS_HELD = UdpSocket::RECEIVE_BATCH;

    // The next destination that an ICMP error reported unreachable, if any (UdpSocket).
    std::optional<UdpSocket::Unreachable> takeUnreachable() {
        auto unreachable = udpSocket.takeUnreachable();
        return unreachable ? unreachable : roomPortSockets.takeUnreachable();
    }
    // The wait set saw an error on `descriptor`: the next takeUnreachable() reads its queue.
    // False when it is none of these sockets.
    bool noteErrorsWaiting(int descriptor) {
        if (descriptor == udpSocket.descriptor()) {
            udpSocket.noteErrorsWaiting();
            return true;
        }
        return roomPortSockets.noteErrorsWaiting(descriptor);
    }

    // True when the next readPacket() has a datagram without asking the kernel, or when the
    // last batch from the kernel was full, so more may wait there.
    bool moreMayWait() const { return udpSocket.moreMayWait() || roomPortSockets.moreMayWait(); }
    // The socket's descriptor, for the loop's wait set, and those of the rooms' ports, which
    // change only with roomPortsAre().
    int descriptor() const { return udpSocket.descriptor(); }
    std::vector<int> roomDescriptors() const { return roomPortSockets.descriptors(); }

    uint64_t sent() const { return udpSocket.sent() + roomPortSockets.sent(); }
    int receiveBufferBytes() const { return udpSocket.receiveBufferBytes(); }
    uint64_t sendErrors() const { return udpSocket.sendErrors() + roomPortSockets.sendErrors(); }

    // What sender threads may send through; null with debug on, whose dumps go in send order,
    // so that the loop then sends everything itself.
    const SharedSender* senderForThreads() const { return debug ? nullptr : &sharedSender; }

  private:
    // The socket of `via`: the reflector's, or a room's (null when it has none).
    UdpSocket* socketOf(uint16_t via) {
        return via == 0 ? &udpSocket : roomPortSockets.socketOf(via);
    }

    UdpSocket udpSocket;
    RoomPorts roomPortSockets;
    // Whether the rooms' ports are asked first at the next read.
    bool roomPortsFirst = false;
    SharedSender sharedSender{udpSocket};
    bool debug;
    std::vector<Endpoint> pollAnswers;
    std::vector<Endpoint> statusAnswers;
    // The reply the status answers carry; a new one sends those before it.
    std::string statusReply;
};
