#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What [Cluster] says: the NATS servers, the room (its subjects are tarnwell.ROOM.frames and
// tarnwell.ROOM.presence), this node's name, and the optional authentication.
struct ClusterSettings {
    std::vector<std::string> servers;
    std::string room;
    std::string node;
    std::string credentials;
    std::string token;
    std::string user;
    std::string password;
    // Whether a bus outside this host may be joined without authentication.
    bool allowUnauthenticated = false;
    // The nodes always admitted to the room.
    std::vector<std::string> knownNodes;
    // A presence message longer than this is refused unread (longestPresence).
    std::size_t longestPresence = SIZE_MAX;

    // Empty when the settings can work; else why not: a bus outside this host without
    // authentication is refused unless allowUnauthenticated.
    std::string problem() const;
    bool operator==(const ClusterSettings&) const = default;
    // Whether a server outside this host is named while no authentication is set: then anyone
    // who can reach the bus can speak in the room.
    bool openToOthers() const;
};

// A URL with any user and password taken out, for the log and the status.
std::string withoutCredentials(const std::string& url);
