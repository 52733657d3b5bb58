#include "network/reflector_network.h"

#include <cstdio>
#include <cstring>

#include "network/packets.h"
#include "network/protocol.h"
#include "support/hex_dump.h"

ReflectorNetwork::ReflectorNetwork(const std::string& name_, const std::string& description_,
                                   uint32_t port, bool debug_)
    : udpSocket("", port),
      name(ysf::fixedWidth(name_, ysf::NAME_LENGTH)),
      description(ysf::fixedWidth(description_, ysf::DESCRIPTION_LENGTH)),
      debug(debug_) {
    setLinkCount(0);
}

bool ReflectorNetwork::open() {
    std::fputs("Opening YSF network connection\n", stdout);
    std::fflush(stdout);
    return udpSocket.open();
}

std::size_t ReflectorNetwork::readPacket(uint8_t* buffer, uint32_t& address, uint32_t& port) {
    const std::size_t length = udpSocket.receive(buffer, ysf::RECEIVE_CAPACITY, address, port);
    if (length == 0) {
        return 0;
    }
    // A short datagram reads zeros where it has no bytes, never those of an earlier one.
    std::memset(buffer + length, 0, ysf::RECEIVE_CAPACITY - length);

    if (ysf::hasTag(buffer, ysf::STATUS_TAG)) {
        udpSocket.send(reinterpret_cast<const uint8_t*>(statusRecord.data()),
                       ysf::STATUS_REPLY_LENGTH, address, port);
        return 0;
    }
    if (debug) {
        hexDump("YSF Network Data Received", buffer, static_cast<uint32_t>(length));
    }
    return length;
}

bool ReflectorNetwork::sendPoll(uint32_t address, uint32_t port) {
    const auto poll = ysf::makePoll(ysf::REFLECTOR_CALLSIGN);
    if (debug) {
        hexDump("YSF Network Poll Sent", poll.data(), ysf::POLL_LENGTH);
    }
    return udpSocket.send(poll.data(), ysf::POLL_LENGTH, address, port);
}

bool ReflectorNetwork::sendData(const uint8_t* packet, uint32_t address, uint32_t port) {
    if (debug) {
        hexDump("YSF Network Data Sent", packet, ysf::DATA_LENGTH);
    }
    return udpSocket.send(packet, ysf::DATA_LENGTH, address, port);
}

void ReflectorNetwork::setLinkCount(uint32_t count) {
    statusRecord = ysf::makeStatusReply(name, description, count);
}

bool ReflectorNetwork::waitForPacket(uint32_t milliseconds) {
    return udpSocket.waitReadable(milliseconds);
}
