#include "status/client_addresses.h"

#include <algorithm>
#include <utility>

#include "support/text_trim.h"

ClientAddresses::ClientAddresses(uint32_t perAddress_, std::vector<AddressBlock> trustedProxies_,
                                 uint32_t ipv6PrefixLength_)
    : perAddress(perAddress_),
      ipv6PrefixLength(ipv6PrefixLength_),
      trustedProxies(std::move(trustedProxies_)) {}

platform::IpAddress ClientAddresses::clientKey(const platform::IpAddress& address) const {
    return platform::isMappedIpv4(address) ? address
                                           : platform::prefixOf(address, ipv6PrefixLength);
}

std::optional<std::vector<AddressBlock>> ClientAddresses::proxiesFromText(const std::string& text) {
    std::vector<AddressBlock> blocks;
    for (const std::string& item : splitList(text, ", ")) {
        const auto block = AddressBlock::fromText(item);
        if (!block) {
            return std::nullopt;
        }
        blocks.push_back(*block);
    }
    return blocks;
}

bool ClientAddresses::isTrustedProxy(const platform::IpAddress& peer) const {
    return std::any_of(trustedProxies.begin(), trustedProxies.end(),
                       [&](const AddressBlock& block) { return block.contains(peer); });
}

bool ClientAddresses::mayConnect(const platform::IpAddress& peer) const {
    return perAddress == 0 || isTrustedProxy(peer) || countOf(peer) < perAddress;
}

void ClientAddresses::connected(Connection& connection, const platform::IpAddress& peer) {
    connection.peer = peer;
    if (!isTrustedProxy(peer)) {
        const MutexLock held(lock);
        countAgainst(connection, clientKey(peer));
    }
}

bool ClientAddresses::requested(Connection& connection, const char* forwardedFor) {
    if (!isTrustedProxy(connection.peer)) {
        return true;
    }
    const platform::IpAddress client = clientKey(clientOf(connection.peer, forwardedFor));
    const MutexLock held(lock);
    if (connection.counted == client) {
        return true;
    }
    release(connection);
    const auto found = counts.find(client);
    if (perAddress != 0 && found != counts.end() && found->second >= perAddress) {
        return false;
    }
    countAgainst(connection, client);
    return true;
}

void ClientAddresses::uncount(Connection& connection) {
    const MutexLock held(lock);
    release(connection);
}

uint32_t ClientAddresses::countOf(const platform::IpAddress& address) const {
    const MutexLock held(lock);
    const auto found = counts.find(clientKey(address));
    return found != counts.end() ? found->second : 0;
}

platform::IpAddress ClientAddresses::clientOf(const platform::IpAddress& peer,
                                              const char* forwardedFor) const {
    if (forwardedFor == nullptr) {
        return peer;
    }
    const std::vector<std::string> hops = splitList(forwardedFor, ", ");
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        std::string text = *hop;
        if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
            text = text.substr(1, text.size() - 2);
        }
        const auto address = platform::ipAddressFromText(text);
        if (!address) {
            break;
        }
        if (!isTrustedProxy(*address)) {
            return *address;
        }
    }
    return peer;
}

void ClientAddresses::countAgainst(Connection& connection, const platform::IpAddress& address) {
    ++counts[address];
    connection.counted = address;
}

void ClientAddresses::release(Connection& connection) {
    if (!connection.counted) {
        return;
    }
    const auto found = counts.find(*connection.counted);
    if (found != counts.end() && --found->second == 0) {
        counts.erase(found);
    }
    connection.counted.reset();
}
