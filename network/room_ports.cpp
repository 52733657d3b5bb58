#include "network/room_ports.h"

#include <algorithm>

bool RoomPorts::openPort(uint16_t port) {
    auto socket = std::make_unique<UdpSocket>(address, port);
    if (!socket->open()) {
        return false;
    }
    sockets[port] = std::move(socket);
    return true;
}

bool RoomPorts::open() {
    opened = true;
    bool all = true;
    for (auto& [port, socket] : sockets) {
        if (socket->descriptor() < 0 && !socket->open()) {
            all = false;
        }
    }
    return all;
}

bool RoomPorts::portsAre(const std::vector<uint16_t>& wanted) {
    std::erase_if(sockets, [&](const auto& entry) {
        return std::find(wanted.begin(), wanted.end(), entry.first) == wanted.end();
    });
    bool all = true;
    for (const uint16_t port : wanted) {
        if (sockets.contains(port)) {
            continue;
        }
        if (!opened) {
            sockets[port] = std::make_unique<UdpSocket>(address, port);
        } else if (!openPort(port)) {
            all = false;
        }
    }
    return all;
}

UdpSocket* RoomPorts::socketOf(uint16_t port) const {
    const auto found = sockets.find(port);
    return found != sockets.end() && found->second->descriptor() >= 0 ? found->second.get()
                                                                      : nullptr;
}

std::size_t RoomPorts::receive(uint8_t* buffer, std::size_t capacity, Endpoint& sender,
                               uint16_t& port) {
    if (sockets.empty()) {
        return 0;
    }
    auto start = sockets.lower_bound(nextPort);
    for (std::size_t turn = 0; turn < sockets.size(); ++turn, ++start) {
        if (start == sockets.end()) {
            start = sockets.begin();
        }
        if (start->second->descriptor() < 0) {
            continue;
        }
        if (const std::size_t length = start->second->receive(buffer, capacity, sender)) {
            port = start->first;
            nextPort = static_cast<uint16_t>(port + 1);
            return length;
        }
    }
    return 0;
}

std::optional<UdpSocket::Unreachable> RoomPorts::takeUnreachable() {
    for (auto& [port, socket] : sockets) {
        if (auto unreachable =
                socket->descriptor() >= 0 ? socket->takeUnreachable() : std::nullopt) {
            return unreachable;
        }
    }
    return std::nullopt;
}

bool RoomPorts::noteErrorsWaiting(int descriptor) {
    for (auto& [port, socket] : sockets) {
        if (socket->descriptor() == descriptor) {
            socket->noteErrorsWaiting();
            return true;
        }
    }
    return false;
}

bool RoomPorts::moreMayWait() const {
    return std::any_of(sockets.begin(), sockets.end(),
                       [](const auto& entry) { return entry.second->moreMayWait(); });
}

std::vector<int> RoomPorts::descriptors() const {
    std::vector<int> all;
    for (const auto& [port, socket] : sockets) {
        if (socket->descriptor() >= 0) {
            all.push_back(socket->descriptor());
        }
    }
    return all;
}

std::vector<uint16_t> RoomPorts::ports() const {
    std::vector<uint16_t> all;
    for (const auto& [port, socket] : sockets) {
        all.push_back(port);
    }
    return all;
}

uint64_t RoomPorts::sent() const {
    uint64_t all = 0;
    for (const auto& [port, socket] : sockets) {
        all += socket->sent();
    }
    return all;
}

uint64_t RoomPorts::sendErrors() const {
    uint64_t all = 0;
    for (const auto& [port, socket] : sockets) {
        all += socket->sendErrors();
    }
    return all;
}
