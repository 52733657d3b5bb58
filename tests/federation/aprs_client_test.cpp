#include "federation/aprs_client.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/helpers/local_tcp_server.h"

namespace {

TEST(AprsClientTest, LogsInSendsEachLineAndLogsInAgainAfterALoss) {
    LocalTcpServer server;
    AprsClient client("127.0.0.1:" + std::to_string(server.port), "G4ABC-10", "12345", "20161021");
    client.start();
    ASSERT_TRUE(server.accept(5000));
    EXPECT_EQ(server.line(5000), "user G4ABC-10 pass 12345 vers Tarnwell 20161021\r\n");
    EXPECT_TRUE(client.offer("G4RAD>APRS,TCPIP*,qAS,G4ABC-10:!4359.20N/01030.55E["));
    EXPECT_EQ(server.line(5000), "G4RAD>APRS,TCPIP*,qAS,G4ABC-10:!4359.20N/01030.55E[\r\n");

    server.hangUp();
    // The client finds the loss at its next look or send, and connects again a second later.
    client.offer("M0XYZ>APRS,TCPIP*,qAS,G4ABC-10:!5130.00N/00007.00W[");
    ASSERT_TRUE(server.accept(10000));
    EXPECT_EQ(server.line(5000), "user G4ABC-10 pass 12345 vers Tarnwell 20161021\r\n");
    client.stop();
    EXPECT_FALSE(client.connected());
}

TEST(AprsClientTest, ALineOfferedPastTheQueueIsDroppedAndCountedWhileNoServerAnswers) {
    AprsClient client("127.0.0.1:1", "G4ABC-10", "12345", "20161021");
    for (std::size_t i = 0; i < AprsClient::QUEUE_CAPACITY; ++i) {
        EXPECT_TRUE(client.offer("L"));
    }
    EXPECT_FALSE(client.offer("L"));
    EXPECT_EQ(client.dropped(), 1u);
}

TEST(AprsClientTest, TheServerIsHostColonPort) {
    EXPECT_EQ(AprsClient::hostAndPort("rotate.aprs2.net:14580"),
              (std::pair<std::string, uint16_t>{"rotate.aprs2.net", 14580}));
    EXPECT_EQ(AprsClient::hostAndPort("[::1]:14580"),
              (std::pair<std::string, uint16_t>{"::1", 14580}));
    for (const char* bad : {"", "host", "host:", ":14580", "host:0", "host:65536", "host:14x80"}) {
        EXPECT_FALSE(AprsClient::hostAndPort(bad)) << bad;
    }
}

}  // namespace
