#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "network/datagram.h"
#include "network/shared_sender.h"
#include "network/udp_socket.h"

// The reflector's transport for the YSF packets: takes at most one datagram per call without
// waiting, sends the reflector's poll, relays data packets and sends status replies that it is
// handed. It decides nothing. With debug on, every datagram received but a status request, and
// every poll and data packet sent, is logged as a hex dump (before the send).
class ReflectorNetwork {
  public:
    // `address` as UdpSocket takes it: empty for every local address of both families.
    ReflectorNetwork(const std::string& address, uint32_t port, bool debug);

    // Writes "Opening YSF network connection" on standard output, then opens the socket.
    bool open();

    // True when a datagram arrived: it is in `datagram`, zeros behind it, with its sender.
    // False when nothing is waiting or the receive failed (the socket has logged why).
    bool readPacket(Datagram& datagram);

    // Sends "YSFP" + "REFLECTOR "; true when all 14 bytes went.
    bool sendPoll(const Endpoint& destination);

    // Sends the first 155 bytes of `packet` unchanged; true when all of them went.
    bool sendData(std::span<const uint8_t> packet, const Endpoint& destination);
    // The same to every destination but `skip` in turn: in batches, or with debug on one at a
    // time, each dumped before its send as sendData does.
    void sendDataToEach(std::span<const uint8_t> packet, std::span<const Endpoint> destinations,
                        Endpoint skip);
    // The poll to every destination in turn, as sendDataToEach sends data.
    void sendPollToEach(std::span<const Endpoint> destinations);

    // Sends a 42-byte status reply, never dumped.
    bool sendStatusReply(const std::string& reply, const Endpoint& destination);

    // The answer to a poll and a status reply, sent with the other answers to the same batch of
    // datagrams from the kernel: each kind in one batched send at flushAnswers(), or at once
    // when ANSWERS_HELD wait (with debug on, a poll answer goes at once, dumped as sendPoll
    // dumps it).
    void answerPoll(const Endpoint& destination);
    void answerStatus(const std::string& reply, const Endpoint& destination);
    void flushAnswers();
    static constexpr std::size_t ANSWERS_HELD = UdpSocket::RECEIVE_BATCH;

    // The next destination that an ICMP error reported unreachable, if any (UdpSocket).
    std::optional<UdpSocket::Unreachable> takeUnreachable() { return udpSocket.takeUnreachable(); }
    // The wait set saw an error on the socket: the next takeUnreachable() reads the queue.
    void noteErrorsWaiting() { udpSocket.noteErrorsWaiting(); }

    // True when the next readPacket() has a datagram without asking the kernel, or when the
    // last batch from the kernel was full, so more may wait there.
    bool moreMayWait() const { return udpSocket.moreMayWait(); }
    // The socket's descriptor, for the loop's wait set.
    int descriptor() const { return udpSocket.descriptor(); }

    uint64_t sent() const { return udpSocket.sent(); }
    int receiveBufferBytes() const { return udpSocket.receiveBufferBytes(); }
    uint64_t sendErrors() const { return udpSocket.sendErrors(); }

    // What sender threads may send through; null with debug on, whose dumps go in send order,
    // so that the loop then sends everything itself.
    const SharedSender* senderForThreads() const { return debug ? nullptr : &sharedSender; }

  private:
    UdpSocket udpSocket;
    SharedSender sharedSender{udpSocket};
    bool debug;
    std::vector<Endpoint> pollAnswers;
    std::vector<Endpoint> statusAnswers;
    // The reply the status answers carry; a new one sends those before it.
    std::string statusReply;
};
