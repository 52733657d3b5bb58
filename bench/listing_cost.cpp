// How long the listing every 2 minutes holds the main loop: StationTable::logListing into a
// real log file at 1 000 to 20 000 linked stations, beside the same lines written one write a
// line as the log writes any other line. Milliseconds, best of five, in a directory of its own
// under /tmp that is removed afterwards.
//
//   listing_cost
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/best_of.h"
#include "network/packets.h"
#include "relay/station_table.h"
#include "support/log.h"

namespace {

constexpr uint32_t ADDRESS = 0x0100007F;
constexpr int ROUNDS = 5;

template <typename Work>
double bestMs(Work work) {
    return std::chrono::duration<double, std::milli>(bestOf(ROUNDS, work)).count();
}

}  // namespace

int main() {
    char directory[] = "/tmp/listing_cost.XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        std::perror("listing_cost: cannot make a directory");
        return 1;
    }
    std::printf("| stations | listing in blocks | one write a line |\n|---:|---:|---:|\n");
    for (const int stations : {1000, 10000, 20000}) {
        // Linking logs at Message too: the file takes everything, the display nothing.
        logInit(directory, "Listing", LOG_MESSAGE, 0);
        StationTable table;
        const std::string field = "LD00000   ";
        for (int i = 0; i < stations; ++i) {
            table.link(std::span(reinterpret_cast<const uint8_t*>(field.data()), 10),
                       Endpoint::ipv4(ADDRESS, static_cast<uint32_t>(1024 + i)), 0);
        }
        const double blocks = bestMs([&] { table.logListing(30'000); });
        const double lineByLine = bestMs([&] {
            logWrite(LOG_MESSAGE, "Currently linked repeaters/gateways:");
            for (const LinkedStation& station : table) {
                logWrite(LOG_MESSAGE, "    %s: %s %u/%u",
                         ysf::printableCallsign(station.callsign.data()).c_str(),
                         station.endpoint.text().c_str(), 30U, 60U);
            }
        });
        logClose();
        std::printf("| %d | %.1f ms | %.1f ms |\n", stations, blocks, lineByLine);
    }
    std::filesystem::remove_all(directory);
    return 0;
}
