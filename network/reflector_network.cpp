#include "network/reflector_network.h"

#include <algorithm>
#include <cstdio>

#include "network/packets.h"
#include "network/protocol.h"
#include "support/hex_dump.h"

ReflectorNetwork::ReflectorNetwork(const Settings& settings)
    : udpSocket(settings.address, settings.port),
      roomPortSockets(settings.address),
      debug(settings.debug) {}

bool ReflectorNetwork::open() {
    std::fputs("Opening YSF network connection\n", stdout);
    std::fflush(stdout);
    return udpSocket.open() && roomPortSockets.open();
}

bool ReflectorNetwork::readPacket(Datagram& datagram) {
    // The reflector's port and the rooms' take turns at going first.
    roomPortsFirst = !roomPortsFirst;
    datagram.length = 0;
    for (int turn = 0; turn < 2 && datagram.length == 0; ++turn) {
        if ((turn == 0) == roomPortsFirst) {
            datagram.length = roomPortSockets.receive(datagram.bytes.data(), datagram.bytes.size(),
                                                      datagram.sender, datagram.via);
        } else {
            datagram.length =
                udpSocket.receive(datagram.bytes.data(), datagram.bytes.size(), datagram.sender);
            datagram.via = 0;
        }
    }
    if (datagram.length == 0) {
        return false;
    }
    std::fill(datagram.bytes.begin() + static_cast<std::ptrdiff_t>(datagram.length),
              datagram.bytes.end(), uint8_t{0});
    if (debug && !datagram.hasTag(ysf::STATUS_TAG)) {
        hexDump("YSF Network Data Received", datagram.bytes.data(),
                static_cast<uint32_t>(datagram.length));
    }
    return true;
}

bool ReflectorNetwork::sendPoll(const Endpoint& destination) {
    const auto poll = ysf::makePoll(ysf::REFLECTOR_CALLSIGN);
    if (debug) {
        hexDump("YSF Network Poll Sent", poll.data(), ysf::POLL_LENGTH);
    }
    return udpSocket.send(poll.data(), ysf::POLL_LENGTH, destination);
}

bool ReflectorNetwork::sendData(std::span<const uint8_t> packet, const Endpoint& destination) {
    // `packet` must hold at least 155 bytes, as first() on a shorter span is undefined. Bytes
    // beyond that are left out.
    const std::span<const uint8_t> data = packet.first(ysf::DATA_LENGTH);
    if (debug) {
        hexDump("YSF Network Data Sent", data.data(), ysf::DATA_LENGTH);
    }
    return udpSocket.send(data.data(), data.size(), destination);
}

void ReflectorNetwork::sendDataToEach(std::span<const uint8_t> packet,
                                      std::span<const Endpoint> destinations, Endpoint skip,
                                      uint16_t via) {
    UdpSocket* const socket = socketOf(via);
    if (socket == nullptr) {
        return;
    }
    if (!debug) {
        socket->sendToEach(packet.data(), ysf::DATA_LENGTH, destinations, skip);
        return;
    }
    for (const Endpoint& destination : destinations) {
        if (destination != skip) {
            hexDump("YSF Network Data Sent", packet.data(), ysf::DATA_LENGTH);
            socket->send(packet.data(), ysf::DATA_LENGTH, destination);
        }
    }
}

void ReflectorNetwork::sendPollToEach(std::span<const Endpoint> destinations, uint16_t via) {
    UdpSocket* const socket = socketOf(via);
    if (socket == nullptr) {
        return;
    }
    const auto poll = ysf::makePoll(ysf::REFLECTOR_CALLSIGN);
    if (!debug) {
        socket->sendToEach(poll.data(), ysf::POLL_LENGTH, destinations);
        return;
    }
    for (const Endpoint& destination : destinations) {
        hexDump("YSF Network Poll Sent", poll.data(), ysf::POLL_LENGTH);
        socket->send(poll.data(), ysf::POLL_LENGTH, destination);
    }
}

void ReflectorNetwork::answerPoll(const Endpoint& destination, uint16_t via) {
    if (via != 0) {
        sendPollToEach(std::span(&destination, 1), via);
        return;
    }
    if (debug) {
        sendPoll(destination);
        return;
    }
    pollAnswers.push_back(destination);
    if (pollAnswers.size() == ANSWERS_HELD) {
        flushAnswers();
    }
}

void ReflectorNetwork::answerStatus(const std::string& reply, const Endpoint& destination,
                                    uint16_t via) {
    if (via != 0) {
        if (UdpSocket* const socket = socketOf(via)) {
            socket->send(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), destination);
        }
        return;
    }
    if (reply != statusReply) {
        flushAnswers();
        statusReply = reply;
    }
    statusAnswers.push_back(destination);
    if (statusAnswers.size() == ANSWERS_HELD) {
        flushAnswers();
    }
}

void ReflectorNetwork::flushAnswers() {
    // Both lists are emptied once sent, so a second flush in a row sends nothing.
    if (!pollAnswers.empty()) {
        const auto poll = ysf::makePoll(ysf::REFLECTOR_CALLSIGN);
        udpSocket.sendToEach(poll.data(), ysf::POLL_LENGTH, pollAnswers);
        pollAnswers.clear();
    }
    if (!statusAnswers.empty()) {
        udpSocket.sendToEach(reinterpret_cast<const uint8_t*>(statusReply.data()),
                             statusReply.size(), statusAnswers);
        statusAnswers.clear();
    }
}

bool ReflectorNetwork::sendStatusReply(const std::string& reply, const Endpoint& destination) {
    return udpSocket.send(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(),
                          destination);
}
