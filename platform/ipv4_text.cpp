/*
 * Wraps inet_ntop and inet_pton for IPv4; the number stays in network byte order both ways, with
 * no swap.
 */
#include "platform/ipv4_text.h"

#include <arpa/inet.h>

namespace platform {

std::string ipv4ToText(uint32_t networkOrderAddress) {
    in_addr address{};
    address.s_addr = networkOrderAddress;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

uint32_t ipv4FromText(const std::string& text) {
    in_addr address{};
    // inet_pton wants all four decimal parts, so "10.1" gives IPV4_NONE.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return IPV4_NONE;
    }
    return address.s_addr;
}

}  // namespace platform
