/*
 * Tests the parser of YSFI packets with one well-formed packet and a series of spoiled ones. The
 * helpers build a packet from plain strings, so a case names only what it changes, and parse()
 * passes the bytes on. Any single bad field or length must give no info at all, not a partly
 * filled one.
 */
#include "network/gateway_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Also cuts text longer than `length`, so a field can never shift the ones behind it.
std::string padded(const std::string& text, std::size_t length) {
    std::string field = text;
    field.resize(length, ' ');
    return field;
}

// A YSFI packet from its fields, each space-padded to its width.
std::string infoPacket(const std::string& callsign, const std::string& receive,
                       const std::string& transmit, const std::string& locator,
                       const std::string& name, const std::string& type, const std::string& id) {
    // The widths add up to 80 bytes: 4 for the tag, 73 for the fields and 3 spaces at the end.
    return "YSFI" + padded(callsign, 10) + padded(receive, 9) + padded(transmit, 9) +
           padded(locator, 6) + padded(name, 20) + padded(type, 12) + padded(id, 7) + "   ";
}

std::optional<ysf::GatewayInfo> parse(const std::string& packet) {
    return ysf::parseGatewayInfo(
        std::span(reinterpret_cast<const uint8_t*>(packet.data()), packet.size()));
}

TEST(GatewayInfoTest, ReadsEveryFieldOfAWellFormedPacket) {
    const auto info = parse(
        infoPacket("G4ABC", "430125000", "438725000", "IO91wm", "Reading", "HOTSPOT", "1234567"));
    ASSERT_TRUE(info);
    // The values come back without their padding: the callsign field is ten bytes wide, the result
    // five.
    EXPECT_EQ(info->callsign, "G4ABC");
    EXPECT_EQ(info->receiveHz, 430'125'000u);
    EXPECT_EQ(info->transmitHz, 438'725'000u);
    EXPECT_EQ(info->locator, "IO91wm");
    EXPECT_EQ(info->name, "Reading");
    EXPECT_EQ(info->type, "HOTSPOT");
    EXPECT_EQ(info->id, "1234567");
}

TEST(GatewayInfoTest, ABadFieldOrLengthMakesNoInfo) {
    // The spoiled fields are padded like good ones, so those packets keep 80 bytes and are not
    // refused for their length.
    const std::string good =
        infoPacket("G4ABC", "430125000", "438725000", "IO91wm", "Reading", "HOTSPOT", "1234567");
    struct Case {
        const char* name;
        std::string packet;
    };
    std::string control = good;
    // The name field starts at byte 38, so this is the first space after "Reading", and byte 40
    // below is its "a".
    control[45] = '\x07';
    std::string high = good;
    high[40] = '\xC3';
    for (const Case& c : {
             // One byte fewer and one more test the length from both sides.
             Case{"79 bytes", good.substr(0, 79)},
             Case{"81 bytes", good + " "},
             Case{"another tag", "YSFO" + good.substr(4)},
             Case{"letters in a frequency",
                  infoPacket("G4ABC", "43012500x", "438725000", "IO91wm", "R", "HOTSPOT", "1")},
             Case{"no frequency",
                  infoPacket("G4ABC", "", "438725000", "IO91wm", "R", "HOTSPOT", "1")},
             Case{"a space inside a frequency",
                  infoPacket("G4ABC", "430 25000", "438725000", "IO91wm", "R", "HOTSPOT", "1")},
             Case{"letters in the id",
                  infoPacket("G4ABC", "430125000", "438725000", "IO91wm", "R", "HOTSPOT", "12a")},
             Case{"punctuation in the locator",
                  infoPacket("G4ABC", "430125000", "438725000", "IO<9>", "R", "HOTSPOT", "1")},
             Case{"no callsign", infoPacket("", "430125000", "438725000", "IO91wm", "R", "M", "1")},
             Case{"a control byte", control},
             Case{"a byte beyond ASCII", high},
         }) {
        EXPECT_FALSE(parse(c.packet)) << c.name;
    }
}

}  // namespace
