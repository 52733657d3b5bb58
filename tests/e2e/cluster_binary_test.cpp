#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "federation/cluster_message.h"
#include "network/fich.h"
#include "network/gateway_options.h"
#include "network/packets.h"
#include "support/text_trim.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"
#include "tools/station/radio_frames.h"
#include "tools/station/station_socket.h"

namespace {

using ::testing::HasSubstr;

// A room of real tarnwell nodes on loopback, joined through a real nats-server on a free port,
// each node with gateways of its own. Skips when nats-server is not installed.
class ClusterRoom : public ::testing::Test {
  protected:
    struct Node {
        std::string name;
        std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
        uint16_t port = freeUdpPort();
        uint16_t statusPort = 0;
        std::unique_ptr<ChildProcess> process;
        std::vector<std::unique_ptr<StationSocket>> gateways;
    };

    void SetUp() override {
        natsServer = findNatsServer();
        if (natsServer.empty()) {
            GTEST_SKIP() << "nats-server is not installed (Debian package nats-server): the "
                            "cluster tests need a real NATS server";
        }
        natsPort = freeTcpPort();
        ASSERT_NO_FATAL_FAILURE(startNats());
    }

    // With `configuration`, the server reads that file, and the test's own client connects as
    // `clientUrl` says.
    void startNats(const std::string& configuration = "", const std::string& clientUrl = "") {
        std::vector<std::string> command{natsServer, "-a", "127.0.0.1", "-p",
                                         std::to_string(natsPort)};
        if (!configuration.empty()) {
            command.insert(command.end(), {"-c", workDir.write("nats.conf", configuration)});
        }
        nats = std::make_unique<ChildProcess>(command, workDir.path());
        // Ready once a client can connect.
        for (int attempt = 0; attempt < 100; ++attempt) {
            natsConnection* probe = nullptr;
            if (natsConnection_ConnectTo(
                    &probe, clientUrl.empty() ? natsUrl().c_str() : clientUrl.c_str()) == NATS_OK) {
                client = probe;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "nats-server did not start:\n" << nats->standardError();
    }

    void stopNats() {
        natsConnection_Destroy(client);
        client = nullptr;
        nats->stop();
    }

    std::string natsUrl() const { return "nats://127.0.0.1:" + std::to_string(natsPort); }

    // Starts nodes a, b, c... with `gatewaysEach` gateways linked to each, and waits until
    // every node has heard of every other.
    void startRoom(std::size_t count, std::size_t gatewaysEach = 1,
                   const std::string& network = "") {
        nodes.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            nodes[i].name = std::string(1, static_cast<char>('a' + i));
            ASSERT_NO_FATAL_FAILURE(startNode(nodes[i], network));
        }
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t gateway = 0; gateway < gatewaysEach; ++gateway) {
                nodes[i].gateways.push_back(
                    std::make_unique<StationSocket>(loopback(nodes[i].port)));
                ASSERT_TRUE(linkAs(*nodes[i].gateways.back(), gatewayName(i, gateway), 2000));
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_NO_FATAL_FAILURE(awaitJoined(i));
        }
    }

    void startNode(Node& node, const std::string& network) {
        node.statusPort = freeTcpPort();
        std::string complaint;
        node.process = startTarnwell(
            node.dir->path(),
            TestConfig{
                "Name=Room", 2, 0, "", node.port,
                "RelayAfterPolls=1\n" + network +
                    "[Status]\nPort=" + std::to_string(node.statusPort) +
                    "\n[Cluster]\nServers=" + natsUrl() + "\nRoom=test\nNode=" + node.name + "\n" +
                    (asUsers ? "User=" + node.name + "\nPassword=secret-" + node.name + "\n" : "")}
                .text(),
            complaint);
        ASSERT_TRUE(node.process) << complaint;
    }

    void awaitJoined(std::size_t i) {
        for (std::size_t other = 0; other < nodes.size(); ++other) {
            if (other != i && nodes[other].process) {
                ASSERT_TRUE(nodes[i].process->waitForOutput(
                    "Cluster: node " + nodes[other].name + " joined the room", 15000))
                    << "node " << nodes[i].name << ":\n"
                    << nodes[i].process->standardOutput();
            }
        }
    }

    static std::string gatewayName(std::size_t node, std::size_t gateway) {
        return "G4N" + std::to_string(node) + "W" + std::to_string(gateway);
    }

    // The data frames that reach a gateway within `ms`.
    static std::vector<std::vector<uint8_t>> framesAt(StationSocket& gateway, int ms) {
        std::vector<std::vector<uint8_t>> frames;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const auto datagram = gateway.receive(20);
            if (datagram && datagram->size() == ysf::DATA_LENGTH) {
                frames.push_back(*datagram);
            }
        }
        return frames;
    }

    // The radio callsign of each frame, trimmed.
    static std::vector<std::string> sourcesOf(const std::vector<std::vector<uint8_t>>& frames) {
        std::vector<std::string> sources;
        for (const auto& frame : frames) {
            sources.push_back(trimmed(
                std::string_view(reinterpret_cast<const char*>(frame.data()) + ysf::SOURCE_OFFSET,
                                 ysf::CALLSIGN_LENGTH)));
        }
        return sources;
    }

    // The frames of one over of `source` from node i's first gateway, 50 ms apart.
    std::vector<std::vector<uint8_t>> talk(std::size_t i, int count,
                                           const std::string& source = "M0TALK") {
        std::vector<std::vector<uint8_t>> sent;
        for (int frame = 0; frame < count; ++frame) {
            const bool last = frame == count - 1;
            sent.push_back(dataPacket(gatewayName(i, 0), source, "ALL",
                                      static_cast<uint8_t>((frame << 1) | (last ? 1 : 0))));
            nodes[i].gateways[0]->send(sent.back());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return sent;
    }

    void publish(const std::string& subject, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(natsConnection_Publish(client, subject.c_str(), bytes.data(),
                                         static_cast<int>(bytes.size())),
                  NATS_OK);
        natsConnection_Flush(client);
    }

    nlohmann::json status(std::size_t i) {
        httplib::Client http("127.0.0.1", nodes[i].statusPort);
        const auto response = http.Get("/api/status");
        if (!response || response->status != 200) {
            return nullptr;
        }
        return nlohmann::json::parse(response->body);
    }

    void TearDown() override {
        for (Node& node : nodes) {
            if (node.process) {
                node.process->stop();
            }
        }
        if (client != nullptr) {
            natsConnection_Destroy(client);
        }
        if (nats) {
            nats->stop();
        }
    }

    // Whether each node joins the bus as the user of its name.
    bool asUsers = false;
    TempDir workDir;
    std::string natsServer;
    uint16_t natsPort = 0;
    std::unique_ptr<ChildProcess> nats;
    natsConnection* client = nullptr;
    std::vector<Node> nodes;
};

TEST_F(ClusterRoom, ATalkerOnOneNodeIsHeardByteForByteOnEveryOtherAndLoggedThere) {
    ASSERT_NO_FATAL_FAILURE(startRoom(3));
    const auto sent = talk(0, 8);
    EXPECT_EQ(framesAt(*nodes[1].gateways[0], 1000), sent);
    EXPECT_EQ(framesAt(*nodes[2].gateways[0], 100), sent);
    for (Node& node : nodes) {
        EXPECT_TRUE(node.process->waitForOutput(
            "Received data from M0TALK     to ALL        at G4N0W0    \n", 2000))
            << "node " << node.name << ":\n"
            << node.process->standardOutput();
    }
}

// Two nodes serving rooms 0 and 27: each node's second gateway listens to 27 by its options.
TEST_F(ClusterRoom, EachRoomCrossesTheBusToItsOwnGatewaysOnTheOtherNode) {
    const std::string rooms = workDir.write("rooms.txt", "0 Home\n27 Italia\n");
    ASSERT_NO_FATAL_FAILURE(startRoom(2, 2, "[Rooms]\nFile=" + rooms + "\n"));
    for (Node& node : nodes) {
        const auto options = ysf::makeOptions("G4OPT", "27");
        node.gateways[1]->send(options.data(), options.size());
        ASSERT_TRUE(node.process->waitForOutput("listens to room 27 Italia", 5000));
    }
    std::vector<std::vector<uint8_t>> sent;
    for (int index = 0; index < 4; ++index) {
        const auto frame = talkFrame(gatewayName(0, 1), "IT9ABC", "CQCQCQ", index, 4, 27);
        sent.emplace_back(frame.begin(), frame.end());
        nodes[0].gateways[1]->send(sent.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(framesAt(*nodes[1].gateways[1], 1000), sent) << "room 27 on the other node";
    EXPECT_TRUE(framesAt(*nodes[1].gateways[0], 100).empty()) << "not its home room";
    EXPECT_TRUE(framesAt(*nodes[0].gateways[0], 100).empty());
    EXPECT_TRUE(nodes[1].process->waitForOutput(
        "Received data from IT9ABC     to CQCQCQ     at G4N0W1     in room 27 Italia\n", 2000))
        << nodes[1].process->standardOutput();

    const auto home = talk(1, 3);
    EXPECT_EQ(framesAt(*nodes[0].gateways[0], 1000), home) << "the home room on the other node";
    EXPECT_TRUE(framesAt(*nodes[0].gateways[1], 100).empty());
}

TEST_F(ClusterRoom, TheStatusReplyAndTheApiCountTheWholeRoom) {
    ASSERT_NO_FATAL_FAILURE(startRoom(3, 2));
    StationSocket monitor(loopback(nodes[1].port));
    nlohmann::json document;
    // Presence goes out a second after a change at most.
    for (int attempt = 0; attempt < 40; ++attempt) {
        document = status(1);
        if (document.is_object() && document["cluster"]["room_stations"] == 6) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["cluster"]["room_stations"], 6);
    EXPECT_EQ(document["cluster"]["state"], "connected");
    ASSERT_EQ(document["nodes"].size(), 3u);
    EXPECT_EQ(document["nodes"][0]["name"], "b");
    EXPECT_EQ(document["nodes"][0]["self"], true);
    EXPECT_EQ(document["nodes"][1]["name"], "a");
    EXPECT_EQ(document["nodes"][1]["stations"].size(), 2u);
    EXPECT_EQ(document["nodes"][2]["stations"][0]["callsign"], "G4N2W0");

    monitor.send(bytes("YSFS"));
    const auto reply = monitor.receive(2000);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), ysf::STATUS_REPLY_LENGTH);
    EXPECT_EQ(std::string(reply->begin() + ysf::STATUS_COUNT_OFFSET, reply->end()), "006");
}

// Some gateways send frames of silence without numbering them: the same bytes, 100 ms apart,
// are frames of their own, not replays.
TEST_F(ClusterRoom, FramesAlikeInOneOverAreEachHeardOnEveryNode) {
    ASSERT_NO_FATAL_FAILURE(startRoom(2));
    const auto silence = dataPacket(gatewayName(0, 0), "M0QUIET", "ALL");
    for (int frame = 0; frame < 10; ++frame) {
        nodes[0].gateways[0]->send(silence);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(framesAt(*nodes[1].gateways[0], 1000).size(), 10u);
}

TEST_F(ClusterRoom, KillingOneNodeLosesNoFrameBetweenTheOthers) {
    ASSERT_NO_FATAL_FAILURE(startRoom(3));
    std::vector<std::vector<uint8_t>> sent = talk(0, 5);
    nodes[1].process->signal(SIGKILL);
    for (const auto& frame : talk(0, 10)) {
        sent.push_back(frame);
    }
    EXPECT_EQ(framesAt(*nodes[2].gateways[0], 1000), sent);
}

TEST_F(ClusterRoom, WithoutTheBusEachNodeServesItsOwnAndTheRoomIsWholeSoonAfterItsReturn) {
    ASSERT_NO_FATAL_FAILURE(startRoom(3, 2));
    stopNats();
    for (Node& node : nodes) {
        ASSERT_TRUE(node.process->waitForOutput("Cluster: lost nats://127.0.0.1:", 10000))
            << node.process->standardOutput();
    }
    const auto alone = talk(0, 5);
    EXPECT_EQ(framesAt(*nodes[0].gateways[1], 500), alone) << "node a still serves its own";
    EXPECT_THAT(framesAt(*nodes[2].gateways[0], 100), ::testing::IsEmpty());

    ASSERT_NO_FATAL_FAILURE(startNats());
    const auto restarted = std::chrono::steady_clock::now();
    for (Node& node : nodes) {
        ASSERT_TRUE(node.process->waitForOutput("Cluster: reconnected to nats://127.0.0.1:", 5000))
            << node.process->standardOutput();
    }
    // The client tries every 400 ms at most, so each node is back within half a second and
    // the time its process takes to say so.
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, std::chrono::milliseconds(1500));
    const auto together = talk(0, 5);
    EXPECT_EQ(framesAt(*nodes[2].gateways[0], 1000), together);
}

TEST_F(ClusterRoom, TwoTalkersOnTwoNodesAtOnceAreHeldBackAlikeEverywhere) {
    ASSERT_NO_FATAL_FAILURE(startRoom(3, 2, "SingleTalker=1\n"));
    // Both key up at once and talk on; whoever started first by its node's clock wins.
    for (int frame = 0; frame < 12; ++frame) {
        const uint8_t control = static_cast<uint8_t>((frame << 1) | (frame == 11 ? 1 : 0));
        nodes[0].gateways[0]->send(dataPacket(gatewayName(0, 0), "M0FIRST", "ALL", control));
        nodes[1].gateways[0]->send(dataPacket(gatewayName(1, 0), "M0SECOND", "ALL", control));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto atC = sourcesOf(framesAt(*nodes[2].gateways[0], 1000));
    const auto atA = sourcesOf(framesAt(*nodes[0].gateways[1], 100));
    const auto atB = sourcesOf(framesAt(*nodes[1].gateways[1], 100));
    const auto heard = [](const std::vector<std::string>& sources, const std::string& source) {
        return std::count(sources.begin(), sources.end(), source);
    };
    const bool firstWon = heard(atC, "M0FIRST") > heard(atC, "M0SECOND");
    const std::string winner = firstWon ? "M0FIRST" : "M0SECOND";
    const std::string loser = firstWon ? "M0SECOND" : "M0FIRST";
    // Before the nodes agree, one frame of each may pass; after the winner's end, the loser's
    // last frame.
    for (const auto* sources : {&atA, &atB, &atC}) {
        EXPECT_EQ(heard(*sources, winner), 12) << ::testing::PrintToString(*sources);
        EXPECT_LE(heard(*sources, loser), 2) << ::testing::PrintToString(*sources);
    }
    const Node& losing = nodes[firstWon ? 1 : 0];
    EXPECT_THAT(losing.process->standardOutput(),
                HasSubstr("Holding back " + gatewayName(firstWon ? 1 : 0, 0)))
        << "node " << losing.name;
}

TEST_F(ClusterRoom, ALoopThroughAGatewayOnTwoNodesIsCutAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startRoom(3));
    // A bridge linked to nodes a and b hands every frame it hears from a to b.
    StationSocket bridgeOnA(loopback(nodes[0].port));
    StationSocket bridgeOnB(loopback(nodes[1].port));
    ASSERT_TRUE(linkAs(bridgeOnA, "BRIDGE", 2000));
    ASSERT_TRUE(linkAs(bridgeOnB, "BRIDGE", 2000));
    std::vector<std::vector<uint8_t>> sent;
    for (int frame = 0; frame < 6; ++frame) {
        sent.push_back(dataPacket(gatewayName(2, 0), "M0TALK", "ALL",
                                  static_cast<uint8_t>((frame << 1) | (frame == 5 ? 1 : 0))));
        nodes[2].gateways[0]->send(sent.back());
        for (int attempt = 0; attempt < 10; ++attempt) {
            const auto heard = bridgeOnA.receive(20);
            if (heard && heard->size() == ysf::DATA_LENGTH) {
                bridgeOnB.send(*heard);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(framesAt(*nodes[1].gateways[0], 1000), sent) << "each frame once at node b";
    EXPECT_THAT(framesAt(*nodes[2].gateways[0], 100), ::testing::IsEmpty())
        << "nothing comes back to the talker";
    EXPECT_TRUE(
        nodes[1].process->waitForOutput("seen twice within 1 s: a loop in the network", 1000))
        << nodes[1].process->standardOutput();
}

TEST_F(ClusterRoom, AMalformedBusMessageChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(startRoom(2));
    ClusterFrame own;
    own.node = "a";
    own.sequence = 1;
    const auto frame = dataPacket("G4EVIL", "M0EVIL", "ALL");
    std::copy(frame.begin(), frame.end(), own.frame.begin());
    std::vector<uint8_t> wrongVersion = encodeClusterFrame(own);
    wrongVersion[0] = 2;
    std::vector<uint8_t> cut = encodeClusterFrame(own);
    cut[1] = 'b';
    cut.pop_back();
    for (const auto& message :
         {bytes("garbage"), std::vector<uint8_t>{}, wrongVersion, cut, encodeClusterFrame(own)}) {
        ASSERT_NO_FATAL_FAILURE(publish("tarnwell.test.frames", message));
    }
    ASSERT_NO_FATAL_FAILURE(publish("tarnwell.test.presence", bytes("{\"version\":1}")));
    EXPECT_THAT(framesAt(*nodes[0].gateways[0], 500), ::testing::IsEmpty())
        << "a frame that names node a is never taken by node a";
    EXPECT_TRUE(nodes[0].process->waitForOutput("malformed messages from the bus dropped", 7000))
        << nodes[0].process->standardOutput();
    const auto sent = talk(1, 4);
    EXPECT_EQ(framesAt(*nodes[0].gateways[0], 1000), sent);
    EXPECT_EQ(nodes[0].process->wait(0), -1) << "still running";
}

// The bus's authentication is the room's: an account of the room whose users may publish and
// subscribe on its subjects only, one user a node, as docs/cluster.md shows it.
TEST_F(ClusterRoom, NodesJoinAsUsersOfTheRoomsAccountAndNoOneElseSpeaksInTheRoom) {
    stopNats();
    std::string users;
    for (const std::string name : {"a", "b"}) {
        users += "      {user: " + name + ", password: secret-" + name +
                 ", permissions: {publish: [\"tarnwell.test.>\"], subscribe: "
                 "[\"tarnwell.test.>\"]}}\n";
    }
    users +=
        "      {user: elsewhere, password: secret-elsewhere, permissions: {publish: "
        "[\"tarnwell.other.>\"], subscribe: [\"tarnwell.other.>\"]}}\n";
    ASSERT_NO_FATAL_FAILURE(
        startNats("accounts {\n  ROOMS {\n    users: [\n" + users + "    ]\n  }\n}\n",
                  "nats://elsewhere:secret-elsewhere@127.0.0.1:" + std::to_string(natsPort)));
    asUsers = true;
    ASSERT_NO_FATAL_FAILURE(startRoom(2));
    const auto sent = talk(0, 4);
    EXPECT_EQ(framesAt(*nodes[1].gateways[0], 1000), sent);

    ClusterFrame intruder;
    intruder.node = "c";
    intruder.sequence = 1;
    const auto frame = dataPacket("G4EVIL", "M0EVIL", "ALL");
    std::copy(frame.begin(), frame.end(), intruder.frame.begin());
    ASSERT_NO_FATAL_FAILURE(publish("tarnwell.test.frames", encodeClusterFrame(intruder)));
    EXPECT_THAT(framesAt(*nodes[1].gateways[0], 500), ::testing::IsEmpty())
        << "the server refuses a user of another room on this room's subjects";
    natsConnection* anonymous = nullptr;
    EXPECT_NE(natsConnection_ConnectTo(&anonymous, natsUrl().c_str()), NATS_OK);
    natsConnection_Destroy(anonymous);
}

// A presence message of a flood's size, more than a node of MaxStations stations would send, is
// refused unread and changes no count.
TEST_F(ClusterRoom, APresenceMessageLongerThanANodeSendsIsRefusedUnread) {
    ASSERT_NO_FATAL_FAILURE(startRoom(2, 1, "MaxStations=100\n"));
    ClusterPresence flood{"rogue", 0, {}, 13000};
    for (int station = 0; station < 13000; ++station) {
        flood.stations.push_back({"G4ABC", std::to_string(station), 0});
    }
    ASSERT_NO_FATAL_FAILURE(publish("tarnwell.test.presence", bytes(encodeClusterPresence(flood))));
    EXPECT_TRUE(
        nodes[0].process->waitForOutput("Cluster: 1 presence messages refused: longer than", 5000))
        << nodes[0].process->standardOutput();
    EXPECT_EQ(status(0)["cluster"]["room_stations"], 2);
    EXPECT_THAT(nodes[0].process->standardOutput(), ::testing::Not(HasSubstr("node rogue joined")));
}

}  // namespace
