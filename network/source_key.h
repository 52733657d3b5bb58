#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "network/endpoint.h"
#include "platform/ip_address.h"

// What brings frames, as the records kept of each source know it (the floor, the talk
// time-out, the transmission on air, the frames of the last second): the endpoint that a
// station or a link's far reflector sends from, or a node of the room by the number this node
// gave it, or one radio user of such a node. A node's key is no address: nothing can be sent
// to it, and no datagram can bear it. An endpoint converts to its key, so that the records
// take a station's endpoint as it is.
class SourceKey {
  public:
    SourceKey() = default;
    // The key of a station or a link's far reflector.
    SourceKey(const Endpoint& endpoint) : id(endpoint.address), kind(endpoint.port) {}
    // The key of the node numbered `number` here.
    static SourceKey node(uint32_t number);
    // The key of one radio user, told apart by `callsignHash`, of this node's frames.
    SourceKey talker(uint64_t callsignHash) const;

    // The endpoint of a station's or a link's key; none for a node's.
    std::optional<Endpoint> endpoint() const;

    bool operator==(const SourceKey&) const = default;

  private:
    friend struct SourceKeyHash;
    // Past every port: the kinds of a node's keys.
    static constexpr uint32_t NODE = 0x10000;
    static constexpr uint32_t NODE_TALKER = 0x20000;

    // An endpoint's address; a node's number, and then a talker's hash.
    platform::IpAddress id{};
    // An endpoint's port, or NODE or NODE_TALKER.
    uint32_t kind = 0;
};

// The key of an endpoint hashes as the endpoint does.
struct SourceKeyHash {
    std::size_t operator()(const SourceKey& key) const;
};
