#include "tools/station/target.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "network/protocol.h"

namespace {

std::optional<uint32_t> resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    const uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return address;
}

}  // namespace

std::optional<Target> parseTarget(const std::string& text, std::string& error) {
    const std::size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    Target target{0, ysf::DEFAULT_PORT};
    if (colon != std::string::npos) {
        const std::string portText = text.substr(colon + 1);
        char* end = nullptr;
        const long port = std::strtol(portText.c_str(), &end, 10);
        if (portText.empty() || *end != '\0' || port < 1 || port > 65535) {
            error = "bad port '" + portText + "': give a number from 1 to 65535";
            return std::nullopt;
        }
        target.port = static_cast<uint32_t>(port);
    }
    if (host.empty()) {
        error = "no host given";
        return std::nullopt;
    }
    const auto address = resolve(host);
    if (!address) {
        error = "bad host '" + host + "': not an IPv4 address or a name that resolves to one";
        return std::nullopt;
    }
    target.address = *address;
    return target;
}

bool isValidCallsign(const std::string& callsign) {
    if (callsign.empty() || callsign.size() > ysf::CALLSIGN_LENGTH) {
        return false;
    }
    for (const char c : callsign) {
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}
