#include "relay/inbound.h"

#include <algorithm>
#include <utility>

std::optional<Inbound> InboundSources::take(Datagram& datagram, uint64_t nowMs) {
    // The start moves on even when nothing is found. From 0 the first call starts at 1 and asks
    // the links, the bus, then the socket; the next starts with the bus.
    firstSource = (firstSource + 1) % 3;
    for (uint32_t turn = 0; turn < 3; ++turn) {
        std::optional<Inbound> inbound;
        switch ((firstSource + turn) % 3) {
            case 0:
                if (network.readPacket(datagram)) {
                    inbound.emplace();
                }
                break;
            case 1:
                inbound = fromLinks(datagram, nowMs);
                break;
            default:
                inbound = fromBus(datagram, nowMs);
                break;
        }
        if (inbound) {
            ++taken_;
            return inbound;
        }
    }
    return std::nullopt;
}

std::optional<Inbound> InboundSources::fromLinks(Datagram& datagram, uint64_t nowMs) {
    const ReflectorLink* const link = links.empty() ? nullptr : links.take(datagram, nowMs);
    if (link == nullptr) {
        return std::nullopt;
    }
    return Inbound{Inbound::Origin::Link, link, std::nullopt};
}

std::optional<Inbound> InboundSources::fromBus(Datagram& datagram, uint64_t nowMs) {
    auto frame = cluster.on() ? cluster.take(nowMs) : std::nullopt;
    if (!frame) {
        return std::nullopt;
    }
    std::copy(frame->frame.begin(), frame->frame.end(), datagram.bytes.begin());
    datagram.length = frame->frame.size();
    return Inbound{Inbound::Origin::Bus, nullptr, std::move(frame)};
}
