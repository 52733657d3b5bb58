#include "status/status_outputs.h"

#include <utility>

#include "status/status_server.h"
#include "support/log.h"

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
    server = std::make_unique<StatusServer>(feed, options);
    if (!server->start()) {
        logWrite(LOG_ERROR, "Cannot bind the status server to %s:%u", options.address.c_str(),
                 options.port);
        server.reset();
        return false;
    }
    return true;
}

void StatusOutputs::stop() {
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
