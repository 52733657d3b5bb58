#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/fich.h"
#include "network/gateway_options.h"
#include "network/packets.h"
#include "network/udp_socket.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"
#include "tools/station/radio_frames.h"
#include "tools/station/station_socket.h"

namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// The first line of `text` that holds `part`; empty when none does.
std::string lineWith(const std::string& text, const std::string& part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) {
        return "";
    }
    // Without a newline before the match the line starts at 0, and without one after it the line
    // runs to the end of the text. In "ab", "cd", "ef" on three lines, a search for "d" matches at
    // 4 between newlines at 2 and 5, which gives two characters from 3: "cd".
    const std::size_t start = text.rfind('\n', at);
    const std::size_t end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos
                           ? std::string::npos
                           : end - (start == std::string::npos ? 0 : start + 1));
}

// The fixture holds only the directory and the ports. A test keeps its process in a local
// variable, which is destroyed before them.
class RoomsBinaryTest : public ::testing::Test {
  protected:
    // `more` comes last and so belongs to the [Rooms] section, where "ReturnAfter=3" is meant to
    // go.
    std::string config(const std::string& roomsFile, const std::string& more = "") const {
        const std::string lines =
            "RelayAfterPolls=1\n[Status]\nPort=" + std::to_string(statusPort) +
            "\n[Rooms]\nFile=" + roomsFile + "\n" + more;
        return TestConfig{"Name=Rooms", 2, 0, "", port, lines}.text();
    }
    nlohmann::json status() const {
        httplib::Client http("127.0.0.1", statusPort);
        const auto response = http.Get("/api/status");
        // A failed request or a status other than 200 gives a null value, which a caller can test
        // for and try again.
        return response && response->status == 200 ? nlohmann::json::parse(response->body)
                                                   : nlohmann::json();
    }
    // The data frames that reach a gateway within `ms`.
    static std::size_t framesAt(const StationSocket& gateway, int ms) {
        std::size_t frames = 0;
        // `waited` grows only when 50 ms pass without a datagram, so `ms` is the total of silent
        // waits and the call lasts longer when frames keep coming.
        for (int waited = 0; waited < ms; waited += 50) {
            while (const auto datagram = gateway.receive(50)) {
                // The size alone separates data frames from the reflector's polls.
                if (datagram->size() == 155) {
                    ++frames;
                }
            }
        }
        return frames;
    }

    TempDir dir;
    uint16_t port = freeUdpPort();
    uint16_t statusPort = freeTcpPort();
};

// Three gateways in rooms 0, 27 and 27 (the two by their options) and a radio that talks on 27.
TEST_F(RoomsBinaryTest, AnOverOnARoomsDgIdReachesExactlyThatRoomsGateways) {
    const std::string rooms = dir.write("rooms.txt", "0 Home\n27 Italia\n");
    std::string complaint;
    const auto reflector = startTarnwell(dir.path(), config(rooms), complaint);
    ASSERT_TRUE(reflector) << complaint;
    const StationSocket home(loopback(port));
    const StationSocket first(loopback(port));
    const StationSocket second(loopback(port));
    ASSERT_TRUE(linkAs(home, "G4HOME", 2000));
    for (const StationSocket* gateway : {&first, &second}) {
        ASSERT_TRUE(linkAs(*gateway, "IT9GW", 2000));
        const auto options = ysf::makeOptions("IT9GW", "27");
        gateway->send(options.data(), options.size());
    }
    ASSERT_TRUE(reflector->waitForOutput("IT9GW", 5000));

    const ProcessOutcome talk = runToEnd(
        stationBinary(),
        {"talk", "127.0.0.1:" + std::to_string(port), "IT9ABC", "--frames", "5", "--dgid", "27"},
        dir.path(), 10000);
    ASSERT_EQ(talk.status, 0) << talk.err;
    EXPECT_EQ(framesAt(first, 1000), 5u);
    EXPECT_EQ(framesAt(second, 200), 5u);
    EXPECT_EQ(framesAt(home, 200), 0u);
    ASSERT_TRUE(reflector->waitForOutput("Received end of transmission in room 27 Italia", 5000));
    const std::string received = lineWith(reflector->standardOutput(), "Received data from IT9ABC");
    EXPECT_THAT(received, StartsWith("I: ")) << "another room's lines are never Message lines";
    EXPECT_THAT(received, EndsWith("at IT9ABC     in room 27 Italia"));

    // The API names each room, its stations and its last heard; the home room heard nothing.
    nlohmann::json api;
    for (int attempt = 0; attempt < 50; ++attempt) {
        api = status();
        if (api.is_object() && api["rooms"].is_array() && api["rooms"].size() == 2 &&
            !api["rooms"][1]["last_heard"].empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(api.is_object());
    EXPECT_EQ(api["schema"], 4);
    EXPECT_EQ(api["rooms"][0]["last_heard"], nlohmann::json::array());
    ASSERT_EQ(api["last_heard"].size(), 1u) << "the reflector's last heard holds every room's";
    EXPECT_EQ(api["last_heard"][0]["room"], 27);
    EXPECT_EQ(api["rooms"][0]["name"], "Home");
    EXPECT_EQ(api["rooms"][0]["stations"], 1);
    EXPECT_EQ(api["rooms"][1]["stations"], 2);
    const auto& heard = api["rooms"][1]["last_heard"][0];
    EXPECT_EQ(heard["source"], "IT9ABC");
    EXPECT_EQ(heard["room"], 27);
    EXPECT_EQ(heard["fich"]["data_type"], "vd_mode_2");
    EXPECT_EQ(heard["fich"]["frames_failed"], 0);
}

// ReturnAfter in real time: a gateway that talked on 27 is home again 3 s after its last frame.
TEST_F(RoomsBinaryTest, AGatewayAwayGoesHomeAfterReturnAfterWithoutAFrame) {
    const std::string rooms = dir.write("rooms.txt", "0 Home\n27 Italia\n");
    std::string complaint;
    const auto reflector = startTarnwell(dir.path(), config(rooms, "ReturnAfter=3"), complaint);
    ASSERT_TRUE(reflector) << complaint;
    const StationSocket home(loopback(port));
    const StationSocket visitor(loopback(port));
    ASSERT_TRUE(linkAs(home, "G4HOME", 2000));
    ASSERT_TRUE(linkAs(visitor, "G4VIS", 2000));
    for (int index = 0; index < 3; ++index) {
        const auto frame = talkFrame("G4VIS", "G4VIS", "CQCQCQ", index, 3, 27);
        visitor.send(frame.data(), frame.size());
    }
    // A steady clock is used because only the interval counts, and a change of the system time
    // must not distort it.
    const auto lastFrame = std::chrono::steady_clock::now();
    ASSERT_TRUE(reflector->waitForOutput("moved to room 27 Italia", 2000));
    const auto homeFrame = [&] {
        const auto frame = ysf::makeDataPacket("G4HOME", "G4HOME", "CQCQCQ", 1);
        home.send(frame.data(), frame.size());
    };
    // This frame goes to the home room, so it shows whether the visitor is still away.
    homeFrame();
    EXPECT_EQ(framesAt(visitor, 300), 0u) << "away in room 27";
    ASSERT_TRUE(reflector->waitForOutput("is back in room 0 Home after 3 s without a frame", 6000))
        << reflector->standardOutput();
    const auto away = std::chrono::steady_clock::now() - lastFrame;
    EXPECT_GE(away, std::chrono::seconds(3));
    // The limit is the 3 s of ReturnAfter, up to 1 s until the next look, and half a second to
    // spare.
    EXPECT_LT(away, std::chrono::milliseconds(4500)) << "looked at once a second";
    homeFrame();
    // Exactly one frame: the one sent while the visitor was away must not be delivered late.
    EXPECT_EQ(framesAt(visitor, 1000), 1u) << "home again";
}

// A restart: the gateways that link again from where they were are back in their rooms with
// the rooms they listen to, and every room's last heard is back.
TEST_F(RoomsBinaryTest, AfterARestartTheGatewaysAreWhereTheyWereAndEveryRoomsHistoryIsBack) {
    const std::string rooms = dir.write("rooms.txt", "0 Home\n27 Italia\n92 Test\n");
    const std::string ini = config(rooms);
    const std::string withLog =
        TestConfig{"Name=Rooms", 2, 2, dir.path(), port, ini.substr(ini.find("RelayAfterPolls"))}
            .text();
    std::string complaint;
    auto reflector = startTarnwell(dir.path(), withLog, complaint);
    ASSERT_TRUE(reflector) << complaint;
    const StationSocket listener(loopback(port));
    const StationSocket visitor(loopback(port));
    const StationSocket talker(loopback(port));
    ASSERT_TRUE(linkAs(listener, "G4LST", 2000));
    ASSERT_TRUE(linkAs(visitor, "G4VIS", 2000));
    ASSERT_TRUE(linkAs(talker, "IT9TLK", 2000));
    const auto options = ysf::makeOptions("G4LST", "27,92");
    listener.send(options.data(), options.size());
    for (int index = 0; index < 3; ++index) {
        const auto frame = talkFrame("G4VIS", "G4VIS", "CQCQCQ", index, 3, 92);
        visitor.send(frame.data(), frame.size());
    }
    ASSERT_TRUE(reflector->waitForOutput("Received end of transmission in room 92 Test", 3000));
    ASSERT_TRUE(reflector->waitForOutput("listens to room 27 Italia, room 92 Test", 1000));
    // The history file's writer looks every second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    reflector->stop();

    reflector = startTarnwell(dir.path(), withLog, complaint);
    ASSERT_TRUE(reflector) << complaint;
    ASSERT_TRUE(reflector->waitForOutput("Restored from ", 3000)) << reflector->standardOutput();
    EXPECT_THAT(lineWith(reflector->standardOutput(), "Restored from "),
                ::testing::HasSubstr("1 transmissions, 0 kept out, the rooms of 2 gateways"));
    for (const StationSocket* gateway : {&listener, &visitor, &talker}) {
        ASSERT_TRUE(linkAs(*gateway,
                           gateway == &listener  ? "G4LST"
                           : gateway == &visitor ? "G4VIS"
                                                 : "IT9TLK",
                           2000));
    }
    ASSERT_TRUE(reflector->waitForOutput("is in room 92 Test again, as before the restart", 2000));
    EXPECT_THAT(lineWith(reflector->standardOutput(), "is in room 27 Italia again"),
                EndsWith("as before the restart, listening to room 27 Italia, room 92 Test"));
    // A frame on 27 reaches the listener, whose home it is again.
    for (int index = 0; index < 3; ++index) {
        const auto frame = talkFrame("IT9TLK", "IT9TLK", "CQCQCQ", index, 3, 27);
        talker.send(frame.data(), frame.size());
    }
    EXPECT_EQ(framesAt(listener, 500), 3u);
    EXPECT_EQ(framesAt(visitor, 200), 0u) << "in room 92";

    nlohmann::json api;
    for (int attempt = 0; attempt < 50; ++attempt) {
        api = status();
        if (api.is_object() && api["last_heard"].size() == 2) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(api.is_object());
    ASSERT_EQ(api["last_heard"].size(), 2u) << api.dump();
    EXPECT_EQ(api["last_heard"][1]["room"], 92) << "the over of the run before, in its room";
    EXPECT_EQ(api["rooms"][2]["last_heard"].size(), 1u);
    EXPECT_EQ(api["rooms"][1]["last_heard"].size(), 1u);
}

// The status reply a socket gets from the reflector it sends to, waiting up to a second.
std::optional<ysf::StatusReply> statusFrom(const StationSocket& socket) {
    socket.send(std::string("YSFS"));
    for (int tries = 0; tries < 10; ++tries) {
        const auto reply = socket.receive(100);
        if (reply && reply->size() == 42) {
            return ysf::parseStatusReply(reply->data(), reply->size());
        }
    }
    return std::nullopt;
}

// Room 27 with a port of its own: a gateway that links there is in 27 and stays there, hears
// that room alone from that port, and its frames reach 27 with 27 written into their FICH; the
// status reply on that port is the room's.
TEST_F(RoomsBinaryTest, AGatewayOnARoomsOwnPortIsInThatRoomAndHearsItFromThatPort) {
    const uint16_t roomPort = freeUdpPort();
    const std::string rooms = dir.write(
        "rooms.txt", "0 Home\n27 Italia Rete italiana port=" + std::to_string(roomPort) + "\n");
    std::string complaint;
    const auto reflector = startTarnwell(dir.path(), config(rooms), complaint);
    ASSERT_TRUE(reflector) << complaint;
    const StationSocket home(loopback(port));
    const StationSocket listener(loopback(port));
    const StationSocket onPort(loopback(roomPort));
    ASSERT_TRUE(linkAs(home, "G4HOME", 2000));
    ASSERT_TRUE(linkAs(listener, "IT9LST", 2000));
    ASSERT_TRUE(linkAs(onPort, "IT9PRT", 2000)) << "the room's port answers a poll";
    const auto options = ysf::makeOptions("IT9LST", "27");
    listener.send(options.data(), options.size());
    ASSERT_TRUE(reflector->waitForOutput("listens to room 27 Italia", 2000));

    // A radio on DG-ID 5 behind the room's port talks in 27, with 27 written in.
    for (int index = 0; index < 3; ++index) {
        const auto frame = talkFrame("IT9PRT", "IT9ABC", "CQCQCQ", index, 3, 5);
        onPort.send(frame.data(), frame.size());
    }
    std::vector<std::vector<uint8_t>> heard;
    for (int waited = 0; waited < 1000 && heard.size() < 3; waited += 50) {
        while (const auto datagram = listener.receive(50)) {
            if (datagram->size() == 155) {
                heard.push_back(*datagram);
            }
        }
    }
    ASSERT_EQ(heard.size(), 3u);
    const auto fich =
        decodeFich(std::span<const uint8_t, ysf::DATA_LENGTH>(heard[0].data(), ysf::DATA_LENGTH));
    ASSERT_TRUE(fich);
    EXPECT_EQ(fich->dgId, 27);
    EXPECT_EQ(framesAt(home, 200), 0u) << "the home room hears nothing of it";
    ASSERT_TRUE(reflector->waitForOutput("Received end of transmission in room 27 Italia", 2000));
    EXPECT_EQ(reflector->standardOutput().find(
                  "IT9PRT     (127.0.0.1:" + std::to_string(onPort.localPort()) + ") moved"),
              std::string::npos)
        << "it stays in its port's room";

    // The home room's over reaches it not; room 27's does, from the room's port.
    for (int index = 0; index < 3; ++index) {
        const auto homeFrame = talkFrame("G4HOME", "G4HOME", "CQCQCQ", index, 3, 0);
        home.send(homeFrame.data(), homeFrame.size());
    }
    EXPECT_EQ(framesAt(onPort, 300), 0u);
    for (int index = 0; index < 3; ++index) {
        const auto frame = talkFrame("IT9LST", "IT9LST", "CQCQCQ", index, 3, 27);
        listener.send(frame.data(), frame.size());
    }
    EXPECT_EQ(framesAt(onPort, 1000), 3u) << "room 27's over, on the port it linked to";

    const auto roomReply = statusFrom(onPort);
    ASSERT_TRUE(roomReply);
    EXPECT_EQ(roomReply->name, ysf::fixedWidth("Italia", 16));
    EXPECT_EQ(roomReply->description, "Rete italiana ");
    EXPECT_EQ(roomReply->count, 2u) << "the room's two gateways";
    const auto mainReply = statusFrom(home);
    ASSERT_TRUE(mainReply);
    EXPECT_EQ(mainReply->name, ysf::fixedWidth("Rooms", 16));
    EXPECT_EQ(mainReply->count, 3u);
    const auto api = status();
    ASSERT_TRUE(api.is_object());
    EXPECT_EQ(api["rooms"][1]["port"], roomPort);
    EXPECT_EQ(api["rooms"][0]["port"], nullptr);
}

// A reload that names a room's port opens it, and one that names it no more closes it and
// unlinks its gateways; a port that cannot be bound ends start-up as the reflector's own does.
TEST_F(RoomsBinaryTest, AReloadOpensAndClosesARoomsPortAndOneInUseEndsStartUp) {
    const uint16_t roomPort = freeUdpPort();
    const std::string rooms = dir.write("rooms.txt", "0 Home\n27 Italia\n");
    std::string complaint;
    auto reflector = startTarnwell(dir.path(), config(rooms), complaint);
    ASSERT_TRUE(reflector) << complaint;
    const StationSocket onPort(loopback(roomPort));
    EXPECT_FALSE(linkAs(onPort, "IT9PRT", 300));
    dir.write("rooms.txt", "0 Home\n27 Italia port=" + std::to_string(roomPort) + "\n");
    reflector->signal(SIGHUP);
    ASSERT_TRUE(reflector->waitForOutput("27 Italia port " + std::to_string(roomPort), 3000))
        << reflector->standardOutput();
    ASSERT_TRUE(linkAs(onPort, "IT9PRT", 2000));
    dir.write("rooms.txt", "0 Home\n27 Italia\n");
    reflector->signal(SIGHUP);
    ASSERT_TRUE(
        reflector->waitForOutput("Port " + std::to_string(roomPort) + " serves no room now", 3000));
    EXPECT_TRUE(reflector->waitForOutput(
        "IT9PRT     (127.0.0.1:" + std::to_string(onPort.localPort()) + ") unlinked", 1000));
    EXPECT_FALSE(linkAs(onPort, "IT9PRT", 300)) << "closed";
    reflector->stop();

    UdpSocket taken("", roomPort);
    ASSERT_TRUE(taken.open());
    dir.write("rooms.txt", "0 Home\n27 Italia port=" + std::to_string(roomPort) + "\n");
    dir.write("test.ini", config(rooms));
    const ProcessOutcome outcome = runToEnd(tarnwellBinary(), {"test.ini"}, dir.path(), 10000);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err,
                ::testing::HasSubstr("Tarnwell: Cannot bind the UDP address, err: 98"));
}

TEST_F(RoomsBinaryTest, ABadRoomsFileEndsStartUpNamingFileAndLine) {
    dir.write("rooms.txt", "0 Home\n27\n");
    // The bare file name works because the process runs in this directory, and it keeps the path
    // in the expected error short and fixed.
    dir.write("test.ini", config("rooms.txt"));
    const ProcessOutcome outcome = runToEnd(tarnwellBinary(), {"test.ini"}, dir.path(), 10000);
    EXPECT_EQ(outcome.status, 1);
    // The second line, "27", has a number but no name. Standard error must hold this one message
    // and nothing else.
    EXPECT_EQ(outcome.err,
              "Tarnwell: cannot load the rooms: rooms.txt:2: a room is DGID NAME [DESCRIPTION]\n");
}

}  // namespace
