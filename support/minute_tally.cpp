#include "support/minute_tally.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

bool MinuteTally::mayWriteInFull() {
    if (fullThisMinute >= fullPerMinute) {
        return false;
    }
    ++fullThisMinute;
    return true;
}

void MinuteTally::holdBack(std::string_view items, std::string_view rest, std::size_t source) {
    auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept& entry) {
        return entry.summary.items == items && entry.summary.rest == rest;
    });
    if (found == kept.end()) {
        found = kept.insert(kept.end(), Kept{Summary{std::string(items), std::string(rest)}, {}});
    }
    ++found->summary.lines;
    if (sourcesThisMinute >= sourcesCounted) {
        return;
    }
    if (found->sourcesSeen.insert(source).second) {
        ++found->summary.sources;
        ++sourcesThisMinute;
    }
}

std::vector<MinuteTally::Summary> MinuteTally::summaries() const {
    std::vector<Summary> all;
    all.reserve(kept.size());
    for (const Kept& entry : kept) {
        all.push_back(entry.summary);
    }
    std::sort(all.begin(), all.end(), [](const Summary& left, const Summary& right) {
        return std::tie(left.items, left.rest) < std::tie(right.items, right.rest);
    });
    return all;
}

std::string MinuteTally::lineOf(std::string_view verb, const Summary& summary) const {
    char counts[64];
    std::snprintf(counts, sizeof counts, " %llu ", static_cast<unsigned long long>(summary.lines));
    char sources[64];
    std::snprintf(sources, sizeof sources, " from %zu%s sources", summary.sources,
                  sourcesThisMinute >= sourcesCounted ? " or more" : "");
    return std::string(verb) + counts + summary.items + sources + summary.rest;
}

void MinuteTally::startMinute() {
    fullThisMinute = 0;
    sourcesThisMinute = 0;
    kept.clear();
}
