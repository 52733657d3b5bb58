/*
 * Writes small .ini files, loads them and checks the settings, warnings and errors that
 * ReflectorConfig makes of them. Reading is lenient: load() fails when the file cannot be opened
 * or read, while odd lines leave a default or a partly read value and are told through warnings()
 * and errors(). The first tests fix how lines, numbers and sections are read, the middle ones fix
 * the exact messages, and the last ones walk ReflectorConfig::table() and hold it against the
 * settings and the README.
 */
#include "reflector/reflector_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/helpers/stream_capture.h"
#include "tests/helpers/temp_dir.h"

namespace {

class ReflectorConfigTest : public ::testing::Test {
  protected:
    // A configuration loaded from `contents`; the load must succeed.
    ReflectorConfig loaded(const std::string& contents) {
        // Each call overwrites the same test.ini, so a test can load several texts one after
        // another. The settings are held in the returned object, not read from the file later.
        ReflectorConfig config(dir.write("test.ini", contents));
        EXPECT_TRUE(config.load());
        return config;
    }

    TempDir dir;
};

// A line placed under [Info] and the name it has to give. An empty name is also the default, so it
// stands for a line that set nothing.
struct SplitCase {
    const char* line;
    const char* name;
};

class KeyValueSplitTest : public ReflectorConfigTest,
                          public ::testing::WithParamInterface<SplitCase> {};

TEST_P(KeyValueSplitTest, SplitsKeyAndValue) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(loaded(std::string("[Info]\n") + c.line + "\n").settings().name, c.name);
}

// Leading blanks are skipped, the key ends at the first space, tab or equals sign, and that one
// character is dropped. What follows is the value as it stands, up to the line end: "Name = Alpha"
// ends the key at the space and gives "= Alpha", and spaces at the end are kept. Keys are compared
// with their case.
INSTANTIATE_TEST_SUITE_P(
    Lines, KeyValueSplitTest,
    ::testing::Values(SplitCase{"Name=Alpha", "Alpha"}, SplitCase{"Name\tAlpha", "Alpha"},
                      SplitCase{"Name = Alpha", "= Alpha"}, SplitCase{"Name  Alpha", " Alpha"},
                      SplitCase{"  Name=Alpha", "Alpha"}, SplitCase{"Name==Alpha", "=Alpha"},
                      SplitCase{"Name=Alpha  ", "Alpha  "}, SplitCase{"Name=Alpha\r", "Alpha"},
                      SplitCase{"Name=# not a comment", "# not a comment"}, SplitCase{"Name=", ""},
                      SplitCase{"Name", ""}, SplitCase{"name=Alpha", ""}));

// One text read both as a number and as a switch, with the result of each.
struct IntegerCase {
    const char* value;
    uint32_t port;
    bool debug;
};

class IntegerValueTest : public ReflectorConfigTest,
                         public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerValueTest, TakesTheLeadingNumber) {
    const IntegerCase& c = GetParam();
    const ReflectorConfig config =
        loaded(std::string("[Network]\nPort=") + c.value + "\nDebug=" + c.value + "\n");
    EXPECT_EQ(config.settings().relay.port, c.port);
    EXPECT_EQ(config.settings().relay.debug, c.debug);
}

// The number is held to the range of a signed 32-bit integer and then taken as unsigned:
// 4294967295 stops at 2147483647, -1 becomes 4294967295, and -99999999999 stops at -2147483648,
// which reads as 2147483648. Text after the digits is ignored, and no digits give 0. A switch is
// on just when the number is 1, so "01" turns it on and "2" does not.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerValueTest,
    ::testing::Values(IntegerCase{"300", 300, false}, IntegerCase{"1", 1, true},
                      IntegerCase{"01", 1, true}, IntegerCase{"1 # on", 1, true},
                      IntegerCase{"2", 2, false}, IntegerCase{"-1", 4294967295u, false},
                      IntegerCase{"yes", 0, false}, IntegerCase{" \t42x", 42, false},
                      IntegerCase{"+7", 7, false}, IntegerCase{"4294967295", 2147483647u, false},
                      IntegerCase{"99999999999999999999999", 2147483647u, false},
                      IntegerCase{"-99999999999", 2147483648u, false}));

TEST_F(ReflectorConfigTest, SpacesAroundTheEqualsSignGiveZeroAndFalse) {
    // The key ends at the space, so the values are "= 300" and "= 1", which do not begin with a
    // number.
    const ReflectorConfig config = loaded("[Network]\nPort = 300\nDebug = 1\n");
    EXPECT_EQ(config.settings().relay.port, 0u);
    EXPECT_FALSE(config.settings().relay.debug);
}

TEST_F(ReflectorConfigTest, ReadsEveryKeyOfEverySection) {
    const ReflectorConfig config = loaded(
        "[General]\nDaemon=1\n[Info]\nName=Alpha\nDescription=Test room\n"
        "[Log]\nDisplayLevel=1\nFileLevel=2\nFilePath=/var/log\nFileRoot=Tarnwell\n"
        "[Network]\nPort=42000\nDebug=1\n");
    EXPECT_TRUE(config.settings().daemon);
    EXPECT_EQ(config.settings().name, "Alpha");
    EXPECT_EQ(config.settings().description, "Test room");
    EXPECT_EQ(config.settings().log.displayLevel, 1u);
    EXPECT_EQ(config.settings().log.fileLevel, 2u);
    EXPECT_EQ(config.settings().log.filePath, "/var/log");
    EXPECT_EQ(config.settings().log.fileRoot, "Tarnwell");
    EXPECT_EQ(config.settings().relay.port, 42000u);
    EXPECT_TRUE(config.settings().relay.debug);
}

TEST_F(ReflectorConfigTest, CrLfLineEndsGiveTheSameValues) {
    // The carriage return must neither stay in a value nor keep a section header from being
    // recognised.
    const ReflectorConfig config =
        loaded("[Info]\r\nName=Alpha\r\n[Network]\r\nPort=42000\r\nDebug=1\r\n");
    EXPECT_EQ(config.settings().name, "Alpha");
    EXPECT_EQ(config.settings().relay.port, 42000u);
    EXPECT_TRUE(config.settings().relay.debug);
}

TEST_F(ReflectorConfigTest, EmptyOrCommentOnlyFileKeepsTheDefaults) {
    // The third text has a key but no section above it, so its Port is not taken.
    for (const char* contents : {"", "# a comment\n#[Network]\n", "Port=5\n"}) {
        const ReflectorConfig config = loaded(contents);
        EXPECT_FALSE(config.settings().daemon);
        EXPECT_EQ(config.settings().name, "");
        EXPECT_EQ(config.settings().description, "");
        EXPECT_EQ(config.settings().log.displayLevel, 0u);
        EXPECT_EQ(config.settings().log.fileLevel, 0u);
        EXPECT_EQ(config.settings().log.filePath, "");
        EXPECT_EQ(config.settings().log.fileRoot, "");
        EXPECT_EQ(config.settings().relay.port, 0u);
        EXPECT_FALSE(config.settings().relay.debug);
    }
}

TEST_F(ReflectorConfigTest, SectionHeadersAreComparedByPrefixAndCase) {
    EXPECT_EQ(loaded("[Log] trailing text\nFileLevel=3\n").settings().log.fileLevel, 3u);
    EXPECT_EQ(loaded("[log]\nFileLevel=3\n").settings().log.fileLevel, 0u);
    // An unknown header still ends the section before it. FileLevel then belongs to no known
    // section and is not read as a key of [Log].
    EXPECT_EQ(loaded("[Log]\n[ Network]\nFileLevel=3\n").settings().log.fileLevel, 0u);
    EXPECT_EQ(loaded("[Log]\n[Unknown]\nFileLevel=3\n[Log]\nFileRoot=x\n").settings().log.fileLevel,
              0u);
}

TEST_F(ReflectorConfigTest, KeysUnderTheWrongSectionAreIgnored) {
    // Port exists in [Network] but not in [Log], and Name belongs to [Info], so neither of the
    // last two lines may reach a setting.
    const ReflectorConfig config = loaded("[Network]\nPort=7\n[Log]\nPort=300\nName=Wrong\n");
    EXPECT_EQ(config.settings().relay.port, 7u);
    EXPECT_EQ(config.settings().name, "");
}

TEST_F(ReflectorConfigTest, HeaderOrCommentNotInTheFirstColumnIsAnIgnoredKeyLine) {
    // " [Log]" does not change the section, so Port=7 still counts for [Network]. In the same way
    // " #Port=9" is a line with the unknown key #Port.
    const ReflectorConfig config = loaded("[Network]\n [Log]\nPort=7\n #Port=9\n");
    EXPECT_EQ(config.settings().relay.port, 7u);
}

TEST_F(ReflectorConfigTest, TheLaterOfTwoSettingsWins) {
    EXPECT_EQ(loaded("[Network]\nPort=1\nPort=2\n").settings().relay.port, 2u);
    // Opening a section a second time goes on with it and does not reset what it held.
    EXPECT_EQ(loaded("[Network]\nPort=1\n[Info]\n[Network]\nPort=3\n").settings().relay.port, 3u);
}

TEST_F(ReflectorConfigTest, AKeyWithoutValueKeepsTheEarlierValue) {
    // An empty value cannot clear a setting: both "Name=" and "Name" leave Alpha in place, and
    // "Port=" leaves the default of 0.
    const ReflectorConfig config = loaded("[Info]\nName=Alpha\nName=\nName\n[Network]\nPort=\n");
    EXPECT_EQ(config.settings().name, "Alpha");
    EXPECT_EQ(config.settings().relay.port, 0u);
}

TEST_F(ReflectorConfigTest, LongLinesAreReadInPiecesOf499Characters) {
    // The second piece starts with '#' and is a comment; the value is cut at 499 characters.
    const std::string value(494, 'a');
    // "Name=" and the 494 letters fill the first piece exactly, 5 + 494 = 499, so '#' is the first
    // character of the second.
    const std::string longLine = "Name=" + value + "#" + std::string(100, 'b');
    ASSERT_EQ(longLine.size(), 600u);
    EXPECT_EQ(loaded("[Info]\n" + longLine + "\n").settings().name, value);

    // The second piece is a key line of its own.
    const std::string description = "Description=" + std::string(487, 'c');
    // "Description=" has 12 characters and 12 + 487 = 499, so the "Name=Tail" added below begins a
    // new piece without a line end before it.
    ASSERT_EQ(description.size(), 499u);
    const ReflectorConfig config = loaded("[Info]\n" + description + "Name=Tail\n");
    EXPECT_EQ(config.settings().description, std::string(487, 'c'));
    EXPECT_EQ(config.settings().name, "Tail");
}

TEST_F(ReflectorConfigTest, AFileThatCannotBeOpenedOrReadFailsWithItsMessage) {
    // A directory opens, but its first read fails.
    for (const std::string& name : {dir.path() + "/missing.ini", std::string(), dir.path()}) {
        ReflectorConfig config(name);
        StreamCapture capturedErr(stderr);
        EXPECT_FALSE(config.load());
        EXPECT_EQ(capturedErr.take(), "Couldn't open the .ini file - " + name + "\n");
        // A failed load leaves the defaults in the settings.
        EXPECT_EQ(config.settings().relay.port, 0u);
    }
}

}  // namespace

TEST_F(ReflectorConfigTest, MistakesAreNamedOnceEachWithoutChangingTheReading) {
    struct Case {
        const char* text;
        std::vector<std::string> warnings;  // with F for the file name
    };
    // A repeated key and a number with text after it bring no warning, and neither does an empty
    // value. An unknown section is named once, without a warning for each of its keys.
    const Case cases[] = {
        {"[Network]\nPort=42000\nPort=42000x\nDebug=1\n", {}},
        {"[Network]\nProt=42000\n", {"Unknown key Prot in [Network] of F, ignored"}},
        {"[Network]\nMaxStations = 2000\n",
         {"No number in the value of MaxStations in [Network] of F (= 2000), read as 0"}},
        {"[Network]\nTalkTimeout=abc\n",
         {"No number in the value of TalkTimeout in [Network] of F (abc), read as 0"}},
        {"[Statsu]\nPort=8042\nAddress=::1\n", {"Unknown section [Statsu] of F, ignored"}},
        {"[Access]\nBlokList=block.list\n", {"Unknown key BlokList in [Access] of F, ignored"}},
        {"Name=Early\n[Info]\nName=Late\n", {"Key Name before the first section of F, ignored"}},
        {"[Log]\nPort=42000\n[Status]\nPort=\n", {"Unknown key Port in [Log] of F, ignored"}},
    };
    for (const Case& c : cases) {
        const std::string file = dir.write("test.ini", c.text);
        ReflectorConfig config(file);
        ASSERT_TRUE(config.load());
        std::vector<std::string> expected;
        for (std::string warning : c.warnings) {
            // Replaces the first " F", the space included so that an F inside a word is not hit.
            // The real path is known only at run time.
            warning.replace(warning.find(" F"), 2, " " + file);
            expected.push_back(warning);
        }
        EXPECT_EQ(config.warnings(), expected) << c.text;
    }
    // The warnings do not change the result: spaces around the equals sign still give 0.
    EXPECT_EQ(loaded("[Network]\nPort = 42000\n").settings().relay.port, 0u) << "read as before";
}

// Proxies that are no addresses or blocks would leave every viewer bound by the proxy's
// address, or none: start-up ends, saying what to write.
TEST_F(ReflectorConfigTest, TrustedProxiesThatAreNoAddressesAreAnError) {
    // Commas, spaces or both may stand between the items, and single addresses and blocks can be
    // mixed.
    const std::string good = dir.write(
        "good.ini", "[Network]\nPort=42000\n[Status]\nTrustedProxies=127.0.0.1, ::1 10.0.0.0/8\n");
    ReflectorConfig accepted(good);
    ASSERT_TRUE(accepted.load());
    EXPECT_EQ(accepted.errors(), std::vector<std::string>{});
    const std::string bad =
        dir.write("bad.ini", "[Network]\nPort=42000\n[Status]\nTrustedProxies=127.0.0.1, nginx\n");
    ReflectorConfig refused(bad);
    // The load itself succeeds; the bad value shows in errors() alone, so a caller has to ask for
    // both.
    ASSERT_TRUE(refused.load());
    EXPECT_EQ(refused.errors(),
              std::vector<std::string>{
                  "Cannot use TrustedProxies \"127.0.0.1, nginx\" in [Status] of " + bad +
                  ": write addresses or CIDR blocks separated by commas, such "
                  "as TrustedProxies=127.0.0.1, ::1"});
}

// A port that the reflector cannot use is an error, named with its key and file, and with
// what to write where that is plain; a written Port=0 still means no socket, said as a warning.
TEST_F(ReflectorConfigTest, PortsThatLeaveTheReflectorDeafAreErrors) {
    struct Case {
        const char* text;
        const char* error;  // with F for the file name; "" for none
    };
    // The hint depends on the value. Where a usable port is left once stray spaces or an equals
    // sign are taken away, as in "= 42000" or "42000 ", the message writes the corrected line; for
    // "abc", "-1" or "104600" it gives the range. A [Network] without a Port is an error as well,
    // also when the whole section is absent.
    const Case cases[] = {
        {"[Network]\nPort=42000\n[Status]\nPort=8042\n", ""},
        {"[Network]\nPort=0\n", ""},
        {"[Network]\nPort = 42000\n",
         "Cannot use Port \"= 42000\" in [Network] of F: write Port=42000"},
        {"[Network]\nPort=abc\n",
         "Cannot use Port \"abc\" in [Network] of F: a port is a number from 1 to 65535"},
        {"[Network]\nPort=104600\n",
         "Cannot use Port \"104600\" in [Network] of F: a port is a number from 1 to 65535"},
        {"[Network]\nPort=-1\n",
         "Cannot use Port \"-1\" in [Network] of F: a port is a number from 1 to 65535"},
        {"[Network]\nPort=42000 \n",
         "Cannot use Port \"42000 \" in [Network] of F: write Port=42000"},
        {"[Network]\nProt=42000\n",
         "No Port in [Network] of F: write Port=42000, or Port=0 for no UDP socket"},
        {"[Info]\nName=No network\n",
         "No Port in [Network] of F: write Port=42000, or Port=0 for no UDP socket"},
        {"[Network]\nPort=42000\n[Status]\nPort=80x\n",
         "Cannot use Port \"80x\" in [Status] of F: a port is a number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        const std::string file = dir.write("test.ini", c.text);
        ReflectorConfig config(file);
        ASSERT_TRUE(config.load());
        std::vector<std::string> expected;
        if (*c.error != '\0') {
            std::string error = c.error;
            error.replace(error.find(" F"), 2, " " + file);
            expected.push_back(error);
        }
        EXPECT_EQ(config.errors(), expected) << c.text;
    }
    // Port=0 gave no error above, so this warning is what tells that there will be no socket.
    const auto warnings = loaded("[Network]\nPort=0\n").warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Port in [Network] of"), std::string::npos);
}

// Every key of the table, one at a time: its value is read into it and into no other setting,
// and every setting the file does not name keeps its default.
TEST_F(ReflectorConfigTest, EveryKeyOfTheTableIsReadIntoItsOwnSettingAlone) {
    // Not loaded, so it holds the defaults and its file need not exist.
    const ReflectorConfig defaults(dir.path() + "/none.ini");
    const auto& table = ReflectorConfig::table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ReflectorConfig::Row& setting = table[i];
        // A value that fits the kind of the row and comes back from valueText() unchanged. The
        // list has no spaces, as they would be trimmed and the texts would differ.
        const std::string value = setting.kind == Setting::Kind::Text     ? "some text"
                                  : setting.kind == Setting::Kind::List   ? "one,two"
                                  : setting.kind == Setting::Kind::Switch ? "1"
                                                                          : "7";
        // The row's section already has its brackets, so it serves as the header line.
        const ReflectorConfig config =
            loaded(std::string(setting.section) + "\n" + setting.key + "=" + value + "\n");
        EXPECT_TRUE(config.warnings().empty()) << setting.key;
        for (std::size_t j = 0; j < table.size(); ++j) {
            // Compares all settings, not just the one written, so that a row tied to another row's
            // setting shows up at both places.
            EXPECT_EQ(config.valueText(j), i == j ? value : defaults.valueText(j))
                << setting.section << " " << setting.key << " read, " << table[j].key
                << " looked at";
        }
    }
}

TEST_F(ReflectorConfigTest, TheDefaultsAndBoundsAreThoseOfTheTable) {
    const ReflectorConfig defaults(dir.path() + "/none.ini");
    const auto& table = ReflectorConfig::table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(defaults.valueText(i), table[i].defaultValue) << table[i].key;
    }
    // A value above the limit is lowered to it and not refused: 99 becomes MAX_SENDER_THREADS.
    EXPECT_EQ(loaded("[Network]\nSendThreads=99\n").settings().relay.sendThreads,
              FanOut::MAX_SENDER_THREADS);
}

// A list keeps its items without the spaces around them, and no empty one.
TEST_F(ReflectorConfigTest, AListIsItsTrimmedCommaSeparatedItems) {
    // The text of Servers has an empty item in the middle and one after the last comma; both are
    // dropped and two servers remain.
    const ReflectorConfig config =
        loaded("[Cluster]\nServers= nats://a:4222 ,,nats://b:4222,\nNodes=\tone\n");
    EXPECT_EQ(config.settings().relay.cluster.servers,
              (std::vector<std::string>{"nats://a:4222", "nats://b:4222"}));
    EXPECT_EQ(config.settings().relay.cluster.knownNodes, std::vector<std::string>{"one"});
}

// The README's tables of keys list exactly the keys of the table, each with its default.
TEST(ReflectorConfigDocumentationTest, TheReadmeListsEveryKeyWithItsDefault) {
    const std::string readme = readFile(std::string(TARNWELL_SOURCE_DIR) + "/README.md");
    // Stops here if nothing could be read, before the comparison lists every key as undocumented.
    ASSERT_FALSE(readme.empty());
    // A row: | `[Section]` | `Key` | default | meaning |
    std::set<std::string> documented;
    for (const std::string& line : splitLines(readme)) {
        // Rows of keys begin with a section in backquotes; headings, other tables and plain text
        // are passed over.
        if (line.rfind("| `[", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        // Starts at 2 to skip the "| " that opens the row and steps 3 past each " | ". The last
        // cell ends in " |" without a space behind it, so the meaning is not collected and a plain
        // row gives three cells.
        for (std::size_t start = 2, end; (end = line.find(" | ", start)) != std::string::npos;
             start = end + 3) {
            cells.push_back(line.substr(start, end - start));
        }
        ASSERT_GE(cells.size(), 3u) << line;
        const auto unquoted = [](const std::string& cell) {
            return cell.substr(1, cell.size() - 2);
        };
        // The README writes "empty" for a default of no text. A row with `[Info]`, `Name` and
        // empty thus becomes "[Info] Name = ", the form built from the table below.
        const std::string shown = cells[2] == "empty" ? "" : cells[2];
        documented.insert(unquoted(cells[0]) + " " + unquoted(cells[1]) + " = " + shown);
    }
    std::set<std::string> expected;
    for (const ReflectorConfig::Row& setting : ReflectorConfig::table()) {
        expected.insert(std::string(setting.section) + " " + setting.key + " = " +
                        setting.defaultValue);
    }
    // Comparing whole sets catches both directions: a key missing from the README and a row whose
    // key or default the table does not have.
    EXPECT_EQ(documented, expected);
}
