#pragma once

#include <algorithm>
#include <chrono>

// The shortest of `rounds` runs of `work`, so that a moment of the machine's other work does
// not count as the cost measured.
template <typename Work>
std::chrono::duration<double> bestOf(int rounds, Work work) {
    std::chrono::duration<double> best = std::chrono::duration<double>::max();
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min<std::chrono::duration<double>>(best, std::chrono::steady_clock::now() - start);
    }
    return best;
}
