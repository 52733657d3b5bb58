#include "status/status_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "status/status_json.h"

namespace {

std::shared_ptr<const StatusSnapshot> roomOf(const std::string& name, int stations) {
    auto snapshot = std::make_shared<StatusSnapshot>();
    snapshot->name = name;
    snapshot->takenMs = 1'800'000'000'000;
    StatusSnapshot::StationRows linked;
    for (int i = 0; i < stations; ++i) {
        StationStatus station;
        station.callsign = "G4A" + std::to_string(i);
        linked.push_back(std::make_shared<const StationStatus>(std::move(station)));
        snapshot->lastPollMs.push_back(snapshot->takenMs - i);
    }
    snapshot->stations = std::make_shared<const StatusSnapshot::StationRows>(std::move(linked));
    snapshot->linkedStations = static_cast<uint32_t>(stations);
    return snapshot;
}

TEST(StatusDocumentTest, IsTheSnapshotsDocumentWithTheMomentAndTheProcessAndIsMadeOncePerSnapshot) {
    StatusFeed feed;
    feed.publish(roomOf("Demo", 3));
    StatusDocument document(feed, false, false);
    const auto first = document.text();
    const nlohmann::json parsed = nlohmann::json::parse(*first);
    nlohmann::json expected = statusJson(*feed.snapshot(), false);
    EXPECT_TRUE(parseIsoTime(parsed["reflector"]["served"].get<std::string>())) << *first;
    EXPECT_TRUE(parsed["system"].contains("process")) << *first;
    nlohmann::json compared = parsed;
    // The serving time and the system figures are added by the document and are not in statusJson,
    // so they are taken out before the two are compared.
    compared["reflector"].erase("served");
    compared.erase("system");
    EXPECT_EQ(compared, expected) << "nothing of the snapshot lost or changed";
    EXPECT_EQ(document.text(), first) << "one text while the snapshot stays";

    // Publishing replaces the snapshot, so the text kept for the old one no longer applies.
    feed.publish(roomOf("Demo", 5));
    const nlohmann::json next = nlohmann::json::parse(*document.text());
    EXPECT_EQ(next["stations"].size(), 5U) << "a new snapshot makes a new text";
}

}  // namespace
