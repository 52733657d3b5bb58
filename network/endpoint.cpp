#include "network/endpoint.h"

#include "platform/ipv4_text.h"

std::string Endpoint::text() const {
    return addressText() + ":" + std::to_string(port);
}

std::string Endpoint::addressText() const {
    return platform::ipv4ToText(address);
}
