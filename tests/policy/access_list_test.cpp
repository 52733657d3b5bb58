/*
 * Checks how access list text becomes rules and how a rule is found by callsign, by address or by
 * both at once; a lookup gives the rule, or null when none fits. Callsigns come in as
 * ten-character fields padded with spaces, and the helpers that trim, normalise and quote such
 * fields are checked here as well. Parsing either yields a whole list or fails with a message
 * about one line.
 */
#include "policy/access_list.h"

#include <gtest/gtest.h>

#include "platform/ip_address.h"
#include "policy/callsign_forms.h"

namespace {

TEST(PatternTest, MatchesStarsAndQuestionMarksWithoutRegardToCase) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A pattern has to cover the whole text: *A*C fails on XXAYYCZZ because ZZ is left over after
    // the C, while the star at the end of *A*C* takes it up. A star may stand for nothing, so G4*
    // takes G4, but a question mark needs exactly one character, so G?ABC refuses GABC.
    for (const Case c : {
             Case{"G4ABC", "G4ABC", true},
             Case{"g4abc", "G4ABC", true},
             Case{"G4ABC", "G4ABCD", false},
             Case{"G4*", "G4ABC", true},
             Case{"G4*", "G4", true},
             Case{"G4*", "M0ABC", false},
             Case{"*/P", "G4ABC/P", true},
             Case{"*/P", "G4ABC/M", false},
             Case{"G?ABC", "G4ABC", true},
             Case{"G?ABC", "GABC", false},
             Case{"*A*C*", "XXAYYCZZ", true},
             Case{"*A*C", "XXAYYCZZ", false},
             Case{"*", "", true},
             Case{"?", "", false},
             Case{"**B", "AAB", true},
             Case{"A*B*C", "AXBYBZC", true},
         }) {
        EXPECT_EQ(matchesPattern(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
    }
}

TEST(TrimmedCallsignTest, EndsAtTheFirstZeroAndDropsTheSpaces) {
    EXPECT_EQ(trimmedCallsign("G4ABC     "), "G4ABC");
    EXPECT_EQ(trimmedCallsign(" M0MON    "), "M0MON");
    // The explicit length puts the zero and the letters after it into the buffer, so there is
    // something behind the zero to ignore; without it std::string would itself stop at the zero.
    EXPECT_EQ(trimmedCallsign(std::string("AB\0CDEFGHI", 10).c_str()), "AB");
    EXPECT_EQ(trimmedCallsign("          "), "");
}

// For literals that are known to parse; the result is unwrapped without a check.
platform::IpAddress address(const char* text) {
    return platform::ipAddressFromText(text).value();
}

TEST(AccessListTest, ReadsRulesReasonsAndCommentsAndMatchesThem) {
    std::string error;
    const auto list = AccessList::parse(
        "# who may not come in\n"
        "\n"
        "G4ABC  repeated kerchunking\n"
        "  m0* spam from a club\n"
        "192.0.2.0/24\tbad network\n"
        "198.51.100.7\n"
        "   # an indented comment\n"
        "10.0.0.0/8 wide\n"
        "10.1.0.0/16 narrow\n",
        error);
    ASSERT_TRUE(list) << error;
    EXPECT_EQ(list->size(), 6u);

    const AccessList::Rule* rule = list->matchCallsign("g4abc     ");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->text, "G4ABC");
    EXPECT_EQ(rule->reason, "repeated kerchunking");
    EXPECT_EQ(rule->lineNumber, 3u);
    // The rule is written m0* and the field M0XYZ: case matters on neither side.
    EXPECT_EQ(list->matchCallsign("M0XYZ     ")->lineNumber, 4u);
    EXPECT_EQ(list->matchCallsign("2E0AAA    "), nullptr);

    EXPECT_EQ(list->matchAddress(address("192.0.2.200"))->reason, "bad network");
    EXPECT_EQ(list->matchAddress(address("192.0.3.1")), nullptr);
    // A rule with nothing behind it matches all the same, with an empty reason.
    EXPECT_EQ(list->matchAddress(address("198.51.100.7"))->reason, "");
    EXPECT_EQ(list->matchAddress(address("198.51.100.8")), nullptr);
    EXPECT_EQ(list->matchAddress(address("10.1.2.3"))->reason, "narrow")
        << "the most specific block names the reason";
    EXPECT_EQ(list->matchAddress(address("10.2.2.3"))->reason, "wide");
}

TEST(AccessListTest, IpRulesMatchTheirOwnFamilyAloneAndMappedTextIsIpv4) {
    std::string error;
    const auto list = AccessList::parse(
        "2001:db8::/32 documentation\n"
        "2001:db8:1:2::/64 one network\n"
        "::1 loopback\n"
        "::/0 every IPv6 address\n"
        "::ffff:203.0.113.0/120 mapped\n"
        "198.51.100.0/24 four\n"
        "G4SIX@2001:db8:5::/48\n",
        error);
    ASSERT_TRUE(list) << error;
    struct Case {
        const char* address;
        const char* reason;  // null: no rule
    };
    for (const Case c : {
             Case{"2001:db8:1:2::99", "one network"},
             Case{"2001:db8:1:3::99", "documentation"},
             Case{"::1", "loopback"},
             Case{"2001:db9::1", "every IPv6 address"},
             Case{"203.0.113.7", "mapped"},
             Case{"::ffff:203.0.113.7", "mapped"},
             Case{"198.51.100.1", "four"},
             Case{"::ffff:198.51.100.1", "four"},
             Case{"192.0.2.1", nullptr},
         }) {
        const AccessList::Rule* rule = list->matchAddress(address(c.address));
        if (c.reason == nullptr) {
            EXPECT_EQ(rule, nullptr) << c.address << ": ::/0 covers no IPv4 address";
        } else {
            ASSERT_NE(rule, nullptr) << c.address;
            EXPECT_EQ(rule->reason, c.reason) << c.address;
        }
    }
    const auto four = AccessList::parse("0.0.0.0/0 every IPv4 address\n", error);
    ASSERT_TRUE(four) << error;
    EXPECT_EQ(four->matchAddress(address("2001:db8::1")), nullptr);
    EXPECT_NE(four->matchAddress(address("192.0.2.1")), nullptr);

    // The /48 fixes the first three groups, 2001:db8:5. The first address shares them, the second
    // has 6 in the third group, and an IPv4 address cannot lie in an IPv6 block.
    EXPECT_NE(list->matchCallsignAt("G4SIX     ", address("2001:db8:5:1::1")), nullptr);
    EXPECT_EQ(list->matchCallsignAt("G4SIX     ", address("2001:db8:6::1")), nullptr);
    EXPECT_EQ(list->matchCallsignAt("G4SIX     ", address("192.0.2.1")), nullptr);
}

TEST(AccessListTest, ABadLineIsReportedWithItsNumber) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case c : {
             Case{"G4ABC\n192.0.2.0/33\n", "2: '192.0.2.0/33' is no IPv4 address or CIDR block"},
             Case{"1.2.3\n", "1: '1.2.3' is no IPv4 address or CIDR block"},
             Case{"# ok\nG4 ABC\nG4$\n",
                  "3: 'G4$' is no callsign pattern, IP address or CIDR block"},
             Case{"192.0.2.0/\n", "1: '192.0.2.0/' is no IPv4 address or CIDR block"},
             Case{"2001:db8::/129\n", "1: '2001:db8::/129' is no IPv6 address or CIDR block"},
             Case{"2001:db8:::1\n", "1: '2001:db8:::1' is no IPv6 address or CIDR block"},
             Case{"::ffff:192.0.2.0/64\n",
                  "1: '::ffff:192.0.2.0/64' is no IPv6 address or CIDR block"},
             Case{"G4ABC@2001:db8::/200\n",
                  "1: 'G4ABC@2001:db8::/200' is no callsign pattern paired with an IP address or "
                  "block"},
         }) {
        std::string error;
        EXPECT_FALSE(AccessList::parse(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace

TEST(CallsignFormsTest, EveryVariantOfAFieldComesDownToOneCallsign) {
    struct Case {
        std::string field;
        std::string normalised;
        std::string received;
    };
    // Leading bytes that are neither letter nor digit are skipped first, zeros included, and only
    // then does the callsign begin. The normalised form ends at the next such byte, while the
    // received form keeps a suffix such as /P or -7. The order shows in "/P": the slash is
    // skipped, so P is the callsign and not the suffix of an empty one.
    for (const Case& c : {
             Case{"G4ABC     ", "G4ABC", "G4ABC"},
             Case{"g4abc/P   ", "G4ABC", "G4ABC/P"},
             Case{"G4ABC-7   ", "G4ABC", "G4ABC-7"},
             Case{std::string("\0G4ABC    ", 10), "G4ABC", "G4ABC"},
             Case{std::string("\0\0 \tG4ABC\0\0", 10), "G4ABC", "G4ABC"},
             Case{"G4ABC\v    ", "G4ABC", "G4ABC"},
             Case{"  G4ABC.XY", "G4ABC", "G4ABC.XY"},
             Case{"G4ABCDEFGH", "G4ABCDEFGH", "G4ABCDEFGH"},
             Case{"          ", "", ""},
             Case{"/P        ", "P", "P"},
             Case{"_G4ABC    ", "G4ABC", "G4ABC"},
             Case{".G4ABC-7  ", "G4ABC", "G4ABC-7"},
             Case{"\x80G4ABC    ", "G4ABC", "G4ABC"},
             Case{"--/..__   ", "", ""},
         }) {
        // The helpers get a bare pointer and read on past zeros, so the data cannot tell them
        // where to stop: each field must be exactly ten characters long.
        ASSERT_EQ(c.field.size(), 10u);
        EXPECT_EQ(normalisedCallsign(c.field.c_str()), c.normalised)
            << quotedField(c.field.c_str());
        EXPECT_EQ(receivedCallsign(c.field.c_str()), c.received) << quotedField(c.field.c_str());
    }
    // The quote and the backslash are written in hex like the control bytes, so a field cannot
    // seem to end early or to contain an escape of its own.
    EXPECT_EQ(quotedField(std::string("\0G4\"\\ABC\v ", 10).c_str()),
              R"("\x00G4\x22\x5CABC\x0B ")");
}

TEST(AccessListTest, BareRulesCatchEveryVariantAndSuffixedRulesOnlyTheirOwnForm) {
    std::string error;
    // A rule without a suffix is compared with the callsign stripped of its suffix, so M0* takes
    // m0xyz/M. A rule with one is compared with the received form: 2E0XYZ/P takes neither 2E0XYZ
    // nor 2E0XYZ/M, and G7QQQ-* needs the dash to be there.
    const auto list = AccessList::parse("G4ABC\nM0*\n2E0XYZ/P\nG7QQQ-*\n", error);
    ASSERT_TRUE(list) << error;
    struct Case {
        std::string field;
        const char* rule;  // null: no rule matches
    };
    for (const Case& c : {
             Case{"G4ABC/P   ", "G4ABC"},
             Case{"G4ABC-7   ", "G4ABC"},
             Case{std::string("\0G4ABC    ", 10), "G4ABC"},
             Case{"G4ABC\v    ", "G4ABC"},
             Case{"g4abc     ", "G4ABC"},
             Case{"m0xyz/M   ", "M0*"},
             Case{"2E0XYZ/P  ", "2E0XYZ/P"},
             Case{"2e0xyz/p  ", "2E0XYZ/P"},
             Case{"2E0XYZ    ", nullptr},
             Case{"2E0XYZ/M  ", nullptr},
             Case{"G7QQQ-9   ", "G7QQQ-*"},
             Case{"G7QQQ     ", nullptr},
             Case{"G4ABD     ", nullptr},
         }) {
        const AccessList::Rule* rule = list->matchCallsign(c.field.c_str());
        if (c.rule == nullptr) {
            EXPECT_EQ(rule, nullptr) << quotedField(c.field.c_str());
        } else {
            ASSERT_NE(rule, nullptr) << quotedField(c.field.c_str());
            EXPECT_EQ(rule->text, c.rule) << quotedField(c.field.c_str());
        }
    }
}

TEST(AccessListTest, ACallsignPairedWithABlockMatchesOnlyFromThere) {
    std::string error;
    const auto list =
        AccessList::parse("G4ALLOW@192.0.2.0/24 the club's gateway\nM0*@198.51.100.7\n", error);
    ASSERT_TRUE(list) << error;
    EXPECT_EQ(list->matchCallsign("G4ALLOW   "), nullptr) << "not without an address";
    // The callsign half of a pair follows the same rule as a bare one: g4allow/p loses its suffix
    // and its case before it is compared.
    EXPECT_EQ(list->matchCallsignAt("g4allow/p ", address("192.0.2.77"))->reason,
              "the club's gateway");
    EXPECT_EQ(list->matchCallsignAt("G4ALLOW   ", address("192.0.3.1")), nullptr);
    EXPECT_EQ(list->matchCallsignAt("M0XYZ     ", address("198.51.100.7"))->lineNumber, 2u);
    EXPECT_EQ(list->matchCallsignAt("M0XYZ     ", address("198.51.100.8")), nullptr);
    EXPECT_EQ(list->matchAddress(address("192.0.2.77")), nullptr) << "nor by the address alone";
    // Either half can spoil a pair: an address out of range, an empty callsign, or a character
    // that no pattern may hold.
    for (const char* bad : {"G4ALLOW@999.1.1.1\n", "@192.0.2.1\n", "G4$@192.0.2.1\n"}) {
        EXPECT_FALSE(AccessList::parse(bad, error)) << bad;
    }
}
