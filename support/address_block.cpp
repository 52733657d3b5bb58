/*
 * Turns text into address blocks and tests addresses against them, all in the 128-bit form, so
 * that one masking and comparison serves both families. fromText() checks the text and leaves the
 * masking to of(); contains() masks its candidate with the same of() and compares the results.
 */
#include "support/address_block.h"

#include <algorithm>
#include <cctype>
#include <string_view>

AddressBlock AddressBlock::of(const platform::IpAddress& address, uint32_t prefixLength,
                              bool ipv4) {
    return {platform::prefixOf(address, prefixLength), prefixLength, ipv4};
}

bool AddressBlock::contains(const platform::IpAddress& address) const {
    // The family is compared first: ::/0 masks a mapped IPv4 address to its own network too, and
    // would otherwise contain it.
    return platform::isMappedIpv4(address) == ipv4 && of(address, prefixLength, ipv4) == *this;
}

std::size_t AddressBlock::Hash::operator()(const AddressBlock& block) const {
    const std::string_view bytes(reinterpret_cast<const char*>(block.network.data()),
                                 block.network.size());
    // ipv4 is left out; equal blocks still hash alike, which is what a hash table needs.
    return std::hash<std::string_view>{}(bytes) ^ (std::size_t{block.prefixLength} << 1);
}

std::optional<AddressBlock> AddressBlock::fromText(const std::string& token) {
    const std::size_t slash = token.find('/');
    const std::string address = token.substr(0, slash);
    const bool ipv6Text = address.find(':') != std::string::npos;
    const uint32_t longest = ipv6Text ? 128 : 32;
    uint32_t prefixLength = longest;
    if (slash != std::string::npos) {
        const std::string digits = token.substr(slash + 1);
        // With one to three digits and nothing else, stoul below cannot throw.
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
            return std::nullopt;
        }
        prefixLength = static_cast<uint32_t>(std::stoul(digits));
        if (prefixLength > longest) {
            return std::nullopt;
        }
    }
    const auto parsed = platform::ipAddressFromText(address);
    if (!parsed) {
        return std::nullopt;
    }
    const uint32_t bits = ipv6Text ? prefixLength : prefixLength + 96;
    const bool ipv4 = platform::isMappedIpv4(*parsed);
    // A shorter prefix would cover IPv4 and IPv6 addresses at once.
    if (ipv4 && bits < 96) {
        return std::nullopt;
    }
    return AddressBlock::of(*parsed, bits, ipv4);
}
