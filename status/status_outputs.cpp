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
    const auto port = static_cast<uint16_t>(settings.port);
    server = std::make_unique<StatusServer>(feed, settings.address, port, settings.showAddresses,
                                            settings.hosts);
    if (!server->start()) {
        logWrite(LOG_ERROR, "Cannot bind the status server to %s:%u", settings.address.c_str(),
                 port);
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
        logWrite(LOG_INFO, "Status server listening on http://%s:%u/", settings.address.c_str(),
                 settings.port);
    }
}
