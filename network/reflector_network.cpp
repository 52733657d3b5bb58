#include "network/reflector_network.h"

#include <algorithm>
#include <cstdio>

#include "network/packets.h"
#include "network/protocol.h"
#include "support/hex_dump.h"

ReflectorNetwork::ReflectorNetwork(uint32_t port, bool debug_)
    : udpSocket("", port), debug(debug_) {}

bool ReflectorNetwork::open() {
    std::fputs("Opening YSF network connection\n", stdout);
    std::fflush(stdout);
    return udpSocket.open();
}

bool ReflectorNetwork::readPacket(Datagram& datagram) {
    datagram.length = udpSocket.receive(datagram.bytes.data(), datagram.bytes.size(),
                                        datagram.address, datagram.port);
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

bool ReflectorNetwork::sendPoll(uint32_t address, uint32_t port) {
    const auto poll = ysf::makePoll(ysf::REFLECTOR_CALLSIGN);
    if (debug) {
        hexDump("YSF Network Poll Sent", poll.data(), ysf::POLL_LENGTH);
    }
    return udpSocket.send(poll.data(), ysf::POLL_LENGTH, address, port);
}

bool ReflectorNetwork::sendData(std::span<const uint8_t> packet, uint32_t address, uint32_t port) {
    const std::span<const uint8_t> data = packet.first(ysf::DATA_LENGTH);
    if (debug) {
        hexDump("YSF Network Data Sent", data.data(), ysf::DATA_LENGTH);
    }
    return udpSocket.send(data.data(), data.size(), address, port);
}

void ReflectorNetwork::sendDataToEach(std::span<const uint8_t> packet,
                                      std::span<const UdpSocket::Destination> destinations,
                                      UdpSocket::Destination skip) {
    if (!debug) {
        udpSocket.sendToEach(packet.data(), ysf::DATA_LENGTH, destinations, skip);
        return;
    }
    for (const UdpSocket::Destination& destination : destinations) {
        if (destination != skip) {
            sendData(packet, destination.address, destination.port);
        }
    }
}

void ReflectorNetwork::sendPollToEach(std::span<const UdpSocket::Destination> destinations) {
    if (!debug) {
        const auto poll = ysf::makePoll(ysf::REFLECTOR_CALLSIGN);
        udpSocket.sendToEach(poll.data(), ysf::POLL_LENGTH, destinations);
        return;
    }
    for (const UdpSocket::Destination& destination : destinations) {
        sendPoll(destination.address, destination.port);
    }
}

bool ReflectorNetwork::sendStatusReply(const std::string& reply, uint32_t address, uint32_t port) {
    return udpSocket.send(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), address,
                          port);
}
