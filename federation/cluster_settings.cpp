/*
 * Checks the [Cluster] settings and words the first problem found for the operator. problem() goes
 * through the servers, the names and the login in turn, and asks openToOthers() last; both use
 * withoutCredentials(), so that no password reaches a message or is taken for a host.
 */
#include "federation/cluster_settings.h"

#include <algorithm>
#include <cstring>

#include "federation/cluster_message.h"

std::string ClusterSettings::problem() const {
    for (const std::string& server : servers) {
        if (server.rfind("nats://", 0) != 0 && server.rfind("tls://", 0) != 0) {
            return "the server " + withoutCredentials(server) +
                   " is no nats:// or tls:// address (Servers in [Cluster])";
        }
    }
    if (!isRoomName(room)) {
        return "Room in [Cluster] must be 1 to 64 letters, digits, '_' or '-'";
    }
    if (!isNodeName(node)) {
        return "the node name \"" + node +
               "\" is not 1 to 64 letters, digits, '.', '_' or '-' (Node in [Cluster])";
    }
    for (const std::string& known : knownNodes) {
        if (!isNodeName(known)) {
            return "the node name \"" + known +
                   "\" is not 1 to 64 letters, digits, '.', '_' or '-' (Nodes in [Cluster])";
        }
    }
    // True when exactly one of the two is empty.
    if (password.empty() != user.empty()) {
        return "User and Password in [Cluster] go together";
    }
    if (openToOthers() && !allowUnauthenticated) {
        return "a bus outside this host is named without Credentials, Token or User in "
               "[Cluster], so whoever reaches it could speak in the room; set "
               "AllowUnauthenticated=1 to join it all the same";
    }
    return "";
}

bool ClusterSettings::openToOthers() const {
    if (!credentials.empty() || !token.empty() || !user.empty()) {
        return false;
    }
    return std::any_of(servers.begin(), servers.end(), [](const std::string& url) {
        const std::string plain = withoutCredentials(url);
        // Counts on "://" being there: problem() has checked each server's scheme before it calls
        // this.
        const std::size_t host = plain.find("://") + 3;
        // One server that matches none of these beginnings is enough to make the answer true.
        for (const char* loopback : {"127.", "localhost", "[::1]"}) {
            if (plain.compare(host, std::strlen(loopback), loopback) == 0) {
                return false;
            }
        }
        return true;
    });
}

std::string withoutCredentials(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    // The last '@': a password may hold '@' or '/' of its own.
    const std::size_t at = url.rfind('@');
    if (at == std::string::npos || at < hostStart) {
        return url;
    }
    return url.substr(0, hostStart) + url.substr(at + 1);
}
