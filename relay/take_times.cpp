#include "relay/take_times.h"

#include <algorithm>

void TakeTimes::add(uint64_t atMs, std::size_t most) {
    if (empty()) {
        first = atMs;
    } else {
        if (!later) {
            later = std::make_unique<std::vector<uint64_t>>();
        }
        later->push_back(atMs);
    }
    while (size() > std::max<std::size_t>(most, 1)) {
        forgetOldest();
    }
}

void TakeTimes::forgetOlderThan(uint64_t windowMs, uint64_t nowMs) {
    while (!empty() && nowMs - first > windowMs) {
        forgetOldest();
    }
}

void TakeTimes::forgetOldest() {
    if (!later) {
        first = NONE;
        return;
    }
    first = later->front();
    later->erase(later->begin());
    if (later->empty()) {
        later.reset();
    }
}
