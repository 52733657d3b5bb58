#include "relay/position_reports.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const OverRadio::Position LUCCA{43.98667, 10.50917, 0, 0};

TEST(PositionReportsTest, ALineIsTheUsualTnc2FormWithAmbiguityAsSpaces) {
    struct Case {
        const char* name;
        OverRadio::Position position;
        const char* line;
    };
    const Case cases[] = {
        {"north and east", LUCCA,
         "G4RAD>APRS,TCPIP*,qAS,G4ABC-10:!4359.20N/01030.55E[via Tarnwell"},
        {"south and west",
         {-39.81367, -73.239, 0, 0},
         "G4RAD>APRS,TCPIP*,qAS,G4ABC-10:!3948.82S/07314.34W[via Tarnwell"},
        {"two digits left out",
         {43.98667, 10.50917, 0, 2},
         "G4RAD>APRS,TCPIP*,qAS,G4ABC-10:!4359.  N/01030.  E[via Tarnwell"},
        {"a minute that rounds up",
         {10.999999, 0.0, 0, 0},
         "G4RAD>APRS,TCPIP*,qAS,G4ABC-10:!1100.00N/00000.00E[via Tarnwell"},
    };
    for (const Case& c : cases) {
        PositionReports reports("G4ABC-10", "via Tarnwell", 600);
        EXPECT_EQ(reports.lineFor("G4RAD", c.position, 0), c.line) << c.name;
    }
}

TEST(PositionReportsTest, OneARadioEachIntervalNeverMoreThanOnceAMinuteAndOnlyValidSources) {
    PositionReports reports("G4ABC-10", "", 10);
    EXPECT_TRUE(reports.lineFor("G4RAD", LUCCA, 0));
    EXPECT_FALSE(reports.lineFor("G4RAD", LUCCA, 59'999)) << "10 s counts as a minute";
    EXPECT_TRUE(reports.lineFor("M0XYZ-7", LUCCA, 59'999)) << "each callsign its own";
    EXPECT_TRUE(reports.lineFor("G4RAD", LUCCA, 60'000));
    for (const char* invalid :
         {"", "g4rad", "G4RAD-0", "G4RAD-16", "TOOLONG1", "G4 RAD", "G4RAD-"}) {
        EXPECT_FALSE(reports.lineFor(invalid, LUCCA, 0)) << invalid;
    }
}

TEST(PositionReportsTest, PastTheCallsignsKeptTheOldestIsForgotten) {
    PositionReports reports("G4ABC-10", "", 600);
    for (std::size_t i = 0; i <= PositionReports::CALLSIGNS_KEPT; ++i) {
        ASSERT_TRUE(reports.lineFor("Q" + std::to_string(i), LUCCA, 0));
    }
    EXPECT_TRUE(reports.lineFor("Q0", LUCCA, 1)) << "forgotten, so sent again";
    EXPECT_FALSE(reports.lineFor("Q2", LUCCA, 1)) << "still remembered";
}

}  // namespace
