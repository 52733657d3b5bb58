/*
 * Owns the optional status server and ties its life to this object. start() creates it from the
 * settings, and the pointer is set only while a server runs, which is what stop() and
 * logWhereReached() go by. A port of 0 counts as success with nothing started.
 */
#include "status/status_outputs.h"

#include <utility>

#include "platform/open_file_limit.h"
#include "status/status_server.h"
#include "support/log.h"

namespace {

// The descriptors the reflector holds besides the status server's connections: its sockets,
// log, links, lists and the library's own.
constexpr uint64_t OWN_DESCRIPTORS = 256;

}  // namespace

StatusOutputs::StatusOutputs(const StatusFeed& feed_, Settings settings_)
    : feed(feed_), settings(std::move(settings_)) {}

StatusOutputs::~StatusOutputs() {
    stop();
}

bool StatusOutputs::start() {
    if (settings.port == 0) {
        return true;
    }
    StatusServerOptions options = settings.server;
    options.port = static_cast<uint16_t>(settings.port);
    // Every connection is a descriptor, beside the reflector's own few.
    const uint64_t wanted = uint64_t{options.maxConnections} + OWN_DESCRIPTORS;
    // With maxConnections at 1000, 1256 files are wanted. A lower limit only logs a warning, and
    // the server still starts.
    if (const uint64_t limit = platform::raiseOpenFileLimit(wanted); limit < wanted) {
        logWrite(LOG_WARNING,
                 "The status server may hold %u connections (MaxConnections in [Status]), but "
                 "this process may open only %llu files: raise LimitNOFILE",
                 options.maxConnections, static_cast<unsigned long long>(limit));
    }
    server = std::make_unique<StatusServer>(feed, options);
    if (!server->start()) {
        logWrite(LOG_ERROR, "Cannot bind the status server to %s:%u", options.address.c_str(),
                 options.port);
        // Dropping the server keeps logWhereReached() silent after a failed start.
        server.reset();
        return false;
    }
    return true;
}

void StatusOutputs::stop() {
    // A repeated stop does nothing, so the destructor may follow an explicit one.
    if (server) {
        server->stop();
        server.reset();
    }
}

void StatusOutputs::logWhereReached() const {
    if (server) {
        logWrite(LOG_INFO, "Status server listening on http://%s:%u/",
                 settings.server.address.c_str(), settings.port);
    }
}
