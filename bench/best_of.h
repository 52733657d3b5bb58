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

// The nanoseconds one call of `work(i)` takes, from the shortest of `rounds` runs of `count`
// calls each.
template <typename Work>
double bestNsEach(int rounds, int count, Work work) {
    const auto best = bestOf(rounds, [&] {
        for (int i = 0; i < count; ++i) {
            work(i);
        }
    });
    return std::chrono::duration<double, std::nano>(best).count() / count;
}
