// What the station table costs per datagram as it grows: finding the sender and refreshing
// its link (a poll), and the expiry check of a pass while no station is due, in nanoseconds,
// at 10 to 20 000 linked stations. With the hash index and the list in deadline order, neither
// should grow with the table.
//
//   table_cost
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "relay/station_table.h"
#include "support/log.h"

namespace {

constexpr uint32_t ADDRESS = 0x0100007F;
constexpr int OPERATIONS = 2'000'000;

double nanosecondsEach(const std::chrono::steady_clock::duration& took, int count) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()) /
           count;
}

}  // namespace

int main() {
    // The table logs every link; nothing is written anywhere here.
    logInit("", "", 0, 0);
    std::printf(
        "| stations | find and refresh (a poll) | expiry check of a pass |\n|---:|---:|---:|\n");
    for (const int stations : {10, 100, 1000, 10000, 20000}) {
        StationTable table;
        const std::string field = "LD00000   ";
        uint64_t nowMs = 0;
        for (int i = 0; i < stations; ++i) {
            table.link(std::span(reinterpret_cast<const uint8_t*>(field.data()), 10),
                       Endpoint::ipv4(ADDRESS, static_cast<uint32_t>(1024 + i)), nowMs);
        }
        const auto pollsStart = std::chrono::steady_clock::now();
        for (int i = 0; i < OPERATIONS; ++i) {
            const auto port = static_cast<uint32_t>(1024 + (int64_t{i} * 7919) % stations);
            const LinkedStation* station = table.find(Endpoint::ipv4(ADDRESS, port));
            table.refresh(*station, ++nowMs / 1000);
        }
        const auto pollsTook = std::chrono::steady_clock::now() - pollsStart;
        const auto expiryStart = std::chrono::steady_clock::now();
        for (int i = 0; i < OPERATIONS; ++i) {
            table.removeExpired(nowMs / 1000);
        }
        const auto expiryTook = std::chrono::steady_clock::now() - expiryStart;
        std::printf("| %d | %.0f ns | %.1f ns |\n", stations,
                    nanosecondsEach(pollsTook, OPERATIONS),
                    nanosecondsEach(expiryTook, OPERATIONS));
    }
    return 0;
}
