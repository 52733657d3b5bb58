// What the access lists cost: a data frame's match against 1 000 to 1 000 000 wildcard
// patterns such as "G4A*" (literal beginnings of 2 to 6 characters), in microseconds, and the
// time to read a list of 1 000 000 exact callsigns, which a reload spends off the loop's
// thread. Random callsigns, mostly matching no rule, as a busy room's frames do.
//
//   access_list_cost
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "policy/access_list.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int MATCHES = 200'000;
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string randomText(std::mt19937& random, std::size_t length) {
    std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += ALPHABET[pick(random)];
    }
    return text;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    std::mt19937 random(7);
    std::vector<std::string> fields;
    for (int i = 0; i < MATCHES; ++i) {
        std::string field = randomText(random, 6);
        field.resize(10, ' ');
        fields.push_back(field);
    }
    std::printf("| wildcard patterns | reading the list | match per frame | matched |\n");
    std::printf("|---:|---:|---:|---:|\n");
    for (const int patterns : {1'000, 10'000, 100'000, 1'000'000}) {
        std::string text;
        std::uniform_int_distribution<std::size_t> length(2, 6);
        for (int i = 0; i < patterns; ++i) {
            text += randomText(random, length(random));
            text += i % 2 == 0 ? "*\n" : "?*\n";
        }
        std::string error;
        const auto readStart = Clock::now();
        const auto list = AccessList::parse(text, error);
        const double readSeconds = secondsSince(readStart);
        if (!list) {
            std::fprintf(stderr, "access_list_cost: %s\n", error.c_str());
            return 1;
        }
        int matched = 0;
        const auto matchStart = Clock::now();
        for (const std::string& field : fields) {
            matched += list->matchCallsign(field.c_str()) != nullptr ? 1 : 0;
        }
        std::printf("| %d | %.3f s | %.2f us | %d of %d |\n", patterns, readSeconds,
                    secondsSince(matchStart) / MATCHES * 1e6, matched, MATCHES);
    }
    std::string exact;
    for (int i = 0; i < 1'000'000; ++i) {
        exact += 'G';
        exact += randomText(random, 5);
        exact += '\n';
    }
    std::string error;
    const auto readStart = Clock::now();
    const auto list = AccessList::parse(exact, error);
    std::printf("\n1 000 000 exact callsigns read in %.3f s (%zu rules)\n", secondsSince(readStart),
                list ? list->size() : 0);
    return 0;
}
