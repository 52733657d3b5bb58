#include "relay/link_peers.h"

#include <algorithm>
#include <utility>

#include "network/packets.h"

void LinkPeers::linksAre(const Links& links) {
    std::map<std::string, Peer> kept;
    for (const auto& link : links.all()) {
        const std::string& name = link->entry().name;
        auto known = peers.find(name);
        Peer peer = known != peers.end() ? known->second : Peer{};
        const std::string field = ysf::fixedWidth(name, ysf::CALLSIGN_LENGTH);
        std::copy(field.begin(), field.end(), peer.record.callsign.begin());
        kept.emplace(name, peer);
    }
    peers = std::move(kept);
}

const SenderName* LinkPeers::take(const ReflectorLink& link, const Endpoint& sender, uint64_t nowMs,
                                  bool& newSender) {
    Peer& peer = peers[link.entry().name];
    const uint32_t burst = 2 * frameRate;
    if (!peer.frames) {
        peer.frames.emplace(burst, nowMs);
    }
    if (!peer.frames->take(frameRate, burst, nowMs)) {
        return nullptr;
    }
    newSender = peer.record.endpoint != sender;
    if (newSender) {
        peer.record.endpoint = sender;
    }
    return &peer.record;
}

std::vector<Endpoint> LinkPeers::senders() const {
    std::vector<Endpoint> senders;
    for (const auto& [name, peer] : peers) {
        senders.push_back(peer.record.endpoint);
    }
    return senders;
}
