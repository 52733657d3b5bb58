#include "relay/over_quality_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A frame as the meter sees it: its FICH (FI, FN of FT 7) or none, and when it came.
struct Arrival {
    int fi = 1;  // -1: the FICH did not decode
    uint8_t fn = 0;
    uint64_t atMs = 0;
};

// A V/D mode 2 over of `frames` communication frames 100 ms apart, with a header before and
// a terminator after, every `spacing`-th gap `wobble` ms longer and the one after it shorter.
std::vector<Arrival> over(int frames, uint64_t wobbleMs = 0) {
    std::vector<Arrival> arrivals{{0, 0, 0}};
    uint64_t at = 0;
    for (int index = 0; index < frames; ++index) {
        at += 100;
        const uint64_t wobble = index % 2 == 0 ? wobbleMs : 0;
        arrivals.push_back({1, static_cast<uint8_t>(index % 8), at + wobble});
    }
    arrivals.push_back({2, 0, at + 100});
    return arrivals;
}

std::vector<Arrival> without(std::vector<Arrival> arrivals, std::vector<std::size_t> indexes) {
    for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) {
        arrivals.erase(arrivals.begin() + static_cast<std::ptrdiff_t>(*index));
    }
    return arrivals;
}

OverQuality measured(const std::vector<Arrival>& arrivals) {
    OverQualityMeter meter;
    for (const Arrival& arrival : arrivals) {
        std::optional<Fich> fich;
        if (arrival.fi >= 0) {
            fich = Fich{};
            fich->frameInformation = static_cast<uint8_t>(arrival.fi);
            fich->frameNumber = arrival.fn;
            fich->frameTotal = 7;
        }
        meter.frame(fich, arrival.atMs);
    }
    return meter.said();
}

struct Case {
    std::string name;
    std::vector<Arrival> arrivals;
    uint64_t expected, received, lost, outOfOrder, repeated, fichFailed;
    double jitterAtLeast, jitterAtMost;
};

TEST(OverQualityMeterTest, CountsWhatCameWhatWasLeftOutAndHowEvenlyItCame) {
    std::vector<Arrival> swapped = over(10);
    std::swap(swapped[3], swapped[4]);
    swapped[3].atMs = swapped[4].atMs;
    swapped[4].atMs += 10;
    std::vector<Arrival> twice = over(10);
    twice.insert(twice.begin() + 5, {1, twice[4].fn, twice[4].atMs + 5});
    std::vector<Arrival> garbled = over(10);
    for (std::size_t index = 2; index < 5; ++index) {
        garbled[index].fi = -1;
    }
    std::vector<Arrival> late = over(10);
    late.back().atMs += 70;
    const Case cases[] = {
        {"a terminator 70 ms late: no loss by time alone", late, 12, 12, 0, 0, 0, 0, 0, 10},
        {"the first two frames after the header left out", without(over(10), {1, 2}), 12, 10, 2, 0,
         0, 0, 0, 0},
        {"a clean over", over(30), 32, 32, 0, 0, 0, 0, 0, 0},
        {"three frames left out", without(over(30), {5, 6, 20}), 32, 29, 3, 0, 0, 0, 0, 0},
        {"twenty frames left out, numbers wrapping",
         without(over(40),
                 {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}),
         42, 22, 20, 0, 0, 0, 0, 0},
        {"20 ms of jitter", over(30, 20), 32, 32, 0, 0, 0, 0, 15, 20},
        {"three frames left out and 20 ms of jitter", without(over(30, 20), {5, 6, 20}), 32, 29, 3,
         0, 0, 0, 12, 20},
        {"two frames swapped", swapped, 12, 12, 0, 1, 0, 0, 0, 100},
        {"a frame seen twice", twice, 12, 13, 0, 0, 1, 0, 0, 0},
        {"three FICHs that failed: counted by time", without(garbled, {3}), 12, 11, 1, 0, 0, 2, 0,
         0},
    };
    for (const Case& c : cases) {
        const OverQuality quality = measured(c.arrivals);
        EXPECT_EQ(quality.expected, c.expected) << c.name;
        EXPECT_EQ(quality.received, c.received) << c.name;
        EXPECT_EQ(quality.lost, c.lost) << c.name;
        EXPECT_EQ(quality.outOfOrder, c.outOfOrder) << c.name;
        EXPECT_EQ(quality.repeated, c.repeated) << c.name;
        EXPECT_EQ(quality.fichFailed, c.fichFailed) << c.name;
        EXPECT_GE(quality.jitterMs, c.jitterAtLeast) << c.name;
        EXPECT_LE(quality.jitterMs, c.jitterAtMost) << c.name;
    }
}

}  // namespace
