#include "tests/relay/relay_fixture.h"

#include "support/log.h"
#include "tests/helpers/stream_capture.h"

void RelayFixture::startRelay(RelaySettings chosen) {
    chosen.network.address = "127.0.0.1";
    chosen.network.port = port;
    ASSERT_TRUE(logInit(dir.path(), "Tarnwell", 1, 0));
    relay = std::make_unique<Relay>(chosen, policy, &feed, identity, 0, nullptr, aprs);
    StreamCapture capturedOut(stdout);
    const bool opened = relay->open();
    capturedOut.take();
    ASSERT_TRUE(opened);
    logged();
}

void RelayFixture::blockList(const std::string& text) {
    std::string error;
    auto block = AccessList::parse(text, error);
    ASSERT_TRUE(block) << error;
    policy =
        std::make_shared<const AccessPolicy>(std::move(block), "block.list", std::nullopt, "", 0);
}
