#include "federation/cluster_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/helpers/test_packets.h"

namespace {

ClusterFrame sampleFrame() {
    ClusterFrame message;
    message.node = "node-1.example";
    message.transmissionId = 0x0102030405060708;
    message.sequence = 1766600000000001;
    message.sentUtcMs = 1766600000123;
    message.startedUtcMs = 1766600000000;
    const auto frame = dataPacket("G4GW", "M0TALK", "ALL", 0x05);
    std::copy(frame.begin(), frame.end(), message.frame.begin());
    return message;
}

TEST(ClusterFrameTest, RoundTripsEveryField) {
    const ClusterFrame sent = sampleFrame();
    const auto bytes = encodeClusterFrame(sent);
    EXPECT_EQ(bytes.size(), 2 + sent.node.size() + 32 + 155);
    const auto received = decodeClusterFrame(bytes);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->node, sent.node);
    EXPECT_EQ(received->transmissionId, sent.transmissionId);
    EXPECT_EQ(received->sequence, sent.sequence);
    EXPECT_EQ(received->sentUtcMs, sent.sentUtcMs);
    EXPECT_EQ(received->startedUtcMs, sent.startedUtcMs);
    EXPECT_EQ(received->frame, sent.frame);
}

TEST(ClusterFrameTest, AFrameOfARoomCarriesItsRoomInTheSecondVersionAndTheHomeRoomInTheFirst) {
    ClusterFrame sent = sampleFrame();
    sent.room = 27;
    auto bytes = encodeClusterFrame(sent);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes.size(), 2 + sent.node.size() + 1 + 32 + 155);
    const auto received = decodeClusterFrame(bytes);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->room, 27);
    EXPECT_EQ(received->frame, sent.frame);
    EXPECT_EQ(received->startedUtcMs, sent.startedUtcMs);

    bytes[2 + sent.node.size()] = 100;
    EXPECT_FALSE(decodeClusterFrame(bytes)) << "a room is a DG-ID below 100";
    EXPECT_EQ(decodeClusterFrame(encodeClusterFrame(sampleFrame()))->room, std::nullopt);
    EXPECT_EQ(encodeClusterFrame(sampleFrame())[0], 1) << "a node without rooms reads it";
}

TEST(ClusterFrameTest, RefusesWhatIsNoWholeFrameMessageOfThisVersion) {
    const std::vector<std::pair<const char*, std::function<void(std::vector<uint8_t>&)>>> cases = {
        {"empty", [](auto& bytes) { bytes.clear(); }},
        {"one byte", [](auto& bytes) { bytes.resize(1); }},
        {"another version", [](auto& bytes) { bytes[0] = 3; }},
        {"a room frame's version without its room", [](auto& bytes) { bytes[0] = 2; }},
        {"one byte short", [](auto& bytes) { bytes.pop_back(); }},
        {"one byte over", [](auto& bytes) { bytes.push_back(0); }},
        {"node length past the end", [](auto& bytes) { bytes[1] = 200; }},
        {"no node name",
         [](auto& bytes) {
             bytes.erase(bytes.begin() + 2, bytes.begin() + 2 + bytes[1]);
             bytes[1] = 0;
         }},
        {"a space in the node name", [](auto& bytes) { bytes[3] = ' '; }},
        {"no data frame", [](auto& bytes) { bytes[bytes.size() - 155] = 'X'; }},
    };
    for (const auto& [name, spoil] : cases) {
        std::vector<uint8_t> bytes = encodeClusterFrame(sampleFrame());
        spoil(bytes);
        EXPECT_FALSE(decodeClusterFrame(bytes)) << name;
    }
}

TEST(ClusterPresenceTest, RoundTripsTheStations) {
    ClusterPresence sent{
        "b",
        1766600000000,
        {{"G4ABC", "0123456789ab", 1766599000000}, {"M0XYZ-1", "ba9876543210", 1766599500000, 27}},
        2};
    const std::string text = encodeClusterPresence(sent);
    const auto received = decodeClusterPresence(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->node, "b");
    EXPECT_EQ(received->sentUtcMs, sent.sentUtcMs);
    ASSERT_EQ(received->stations.size(), 2u);
    EXPECT_EQ(received->stations[1].callsign, "M0XYZ-1");
    EXPECT_EQ(received->stations[1].id, "ba9876543210");
    EXPECT_EQ(received->stations[1].linkedSinceMs, 1766599500000);
    EXPECT_EQ(received->stations[0].room, std::nullopt) << "a node without rooms names none";
    EXPECT_EQ(received->stations[1].room, 27);
    EXPECT_EQ(received->count, 2u);
}

TEST(ClusterPresenceTest, ATooLongListIsCutToFitButTheCountStaysWhole) {
    ClusterPresence sent{"b", 0, std::vector<PresenceStation>(5000, {"G4ABC", "0123456789ab", 0}),
                         5000};
    const std::string text = encodeClusterPresence(sent, 64 * 1024);
    EXPECT_LE(text.size(), 64u * 1024);
    const auto received = decodeClusterPresence(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->count, 5000u);
    EXPECT_GT(received->stations.size(), 500u);
    EXPECT_LT(received->stations.size(), 5000u);
}

TEST(ClusterPresenceTest, RefusesAnythingOfAnotherShape) {
    for (
        const std::string text : {
            "",
            "not json",
            "[]",
            R"({"version":2,"node":"b","sent_ms":1,"count":0,"stations":[]})",
            R"({"version":1,"node":"b","sent_ms":1,"stations":[]})",
            R"({"version":1,"node":"b","sent_ms":1,"count":-1,"stations":[]})",
            R"({"version":1,"node":"b","sent_ms":1,"count":0,"stations":[{"callsign":"G4ABC","id":"x","linked_since_ms":1}]})",
            R"({"version":1,"node":"no spaces","sent_ms":1,"count":0,"stations":[]})",
            R"({"version":1,"node":"b","sent_ms":"1","count":0,"stations":[]})",
            R"({"version":1,"node":"b","sent_ms":1,"count":0,"stations":{}})",
            R"({"version":1,"node":"b","sent_ms":1,"count":1,"stations":[1]})",
            R"({"version":1,"node":"b","sent_ms":1,"count":1,"stations":[{"callsign":"G4ABC"}]})",
            R"({"version":1,"node":"b","sent_ms":1,"count":1,"stations":[{"callsign":"G4ABCDEFGHIJ","id":"x","linked_since_ms":1}]})",
            R"({"version":1,"node":"b","sent_ms":1,"count":1,"stations":[{"callsign":"G4\u0001","id":"x","linked_since_ms":1}]})",
            R"({"version":1,"node":"b","sent_ms":1,"count":1,"stations":[{"callsign":"G4ABC","id":"x","linked_since_ms":1,"room":100}]})",
            R"({"version":1,"node":"b","sent_ms":1,"count":1,"stations":[{"callsign":"G4ABC","id":"x","linked_since_ms":1,"room":"27"}]})",
        }) {
        EXPECT_FALSE(decodeClusterPresence(
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())))
            << text;
    }
}

TEST(ClusterNamesTest, NodesMayHaveDotsButRoomsNot) {
    EXPECT_TRUE(isNodeName("eu-west.nodes_1"));
    EXPECT_FALSE(isNodeName(""));
    EXPECT_FALSE(isNodeName(std::string(65, 'a')));
    EXPECT_TRUE(isRoomName("uk-south_2"));
    for (const char* room : {"", "a.b", "a*", "a>", "a b"}) {
        EXPECT_FALSE(isRoomName(room)) << room;
    }
}

}  // namespace
