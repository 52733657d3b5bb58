#include "tests/relay/relay_fixture.h"

#include "support/log.h"
#include "tests/helpers/stream_capture.h"

void RelayFixture::startRelay(RelaySettings chosen) {
    chosen.network.address = "127.0.0.1";
    chosen.network.port = port;
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", 1, 0));
    relay =
        std::make_unique<Relay>(chosen, std::make_shared<const AccessPolicy>(), &feed, identity, 0);
    StreamCapture capturedOut(stdout);
    const bool opened = relay->open();
    capturedOut.take();
    ASSERT_TRUE(opened);
    logged();
}
