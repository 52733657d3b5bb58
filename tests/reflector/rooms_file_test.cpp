#include "reflector/rooms_file.h"

#include <gtest/gtest.h>

#include "tests/helpers/temp_dir.h"

namespace {

TEST(RoomsFileTest, ReadsRoomsAndSkipsBlankLinesAndComments) {
    std::string error;
    const auto rooms = parseRoomsFile(
        "# DGID NAME DESCRIPTION\n"
        "\n"
        "0 Home\n"
        "  # indented\n"
        "27\tItalia   Rete italiana  \r\n"
        "09 North-West_2 a room, its words kept\n"
        "92 Test port=42092\n"
        "44 Port the port=2 of its own port=42044\n",
        error);
    ASSERT_TRUE(rooms) << error;
    EXPECT_EQ(*rooms, (std::vector<Room>{{0, "Home", "", 0},
                                         {27, "Italia", "Rete italiana", 0},
                                         {9, "North-West_2", "a room, its words kept", 0},
                                         {92, "Test", "", 42092},
                                         {44, "Port", "the port=2 of its own", 42044}}));
}

TEST(RoomsFileTest, ABadLineIsReportedWithItsNumber) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"27\n", "1: a room is DGID NAME [DESCRIPTION]"},
        {"0 Home\n100 Big\n", "2: '100' is no DG-ID (a number from 0 to 99)"},
        {"x Home\n", "1: 'x' is no DG-ID (a number from 0 to 99)"},
        {"-1 Home\n", "1: '-1' is no DG-ID (a number from 0 to 99)"},
        {"5 It.alia\n", "1: 'It.alia' is no room name (up to 16 letters, digits, '_', '-')"},
        {"5 ABCDEFGHIJKLMNOPQ\n",
         "1: 'ABCDEFGHIJKLMNOPQ' is no room name (up to 16 letters, digits, '_', '-')"},
        {"5 One\n# x\n5 Two\n", "3: DG-ID 5 stands on an earlier line too"},
        {"5 One\n6 One\n", "2: the name One stands on an earlier line too"},
        {"5 One \x1b[2J\n", "1: a description is up to 64 printable characters"},
        {"5 One port=0\n", "1: 'port=0' names no port (a number from 1 to 65535)"},
        {"5 One Uno port=65536\n", "1: 'port=65536' names no port (a number from 1 to 65535)"},
        {"5 One port=42x\n", "1: 'port=42x' names no port (a number from 1 to 65535)"},
        {"5 One port=42005\n6 Two port=42005\n", "2: port 42005 stands on an earlier line too"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseRoomsFile(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    std::string error;
    EXPECT_FALSE(parseRoomsFile("5 One " + std::string(65, 'x') + "\n", error));
    EXPECT_TRUE(parseRoomsFile("5 One " + std::string(64, 'x') + "\n", error)) << error;
}

TEST(RoomsFileTest, AFileIsNamedInItsErrors) {
    TempDir dir;
    const std::string path = dir.write("rooms.txt", "0 Home\nbroken\n");
    std::string error;
    EXPECT_FALSE(loadRoomsFile(path, error));
    EXPECT_EQ(error, path + ":2: a room is DGID NAME [DESCRIPTION]");
    // A file that cannot be opened has no line to blame, so its message carries the path alone.
    EXPECT_FALSE(loadRoomsFile(dir.path() + "/missing.txt", error));
    EXPECT_EQ(error, dir.path() + "/missing.txt: cannot be read");
}

}  // namespace
