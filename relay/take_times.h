#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

// The times of one source's or one callsign's short takes, oldest first. A flood of sources that
// each take the floor once leaves a record of each, so the first time stands in the record
// itself and only a record of several takes holds a list of its own: a record costs 16 bytes
// and no allocation until its second take.
class TakeTimes {
  public:
    bool empty() const { return first == NONE; }
    std::size_t size() const { return empty() ? 0 : 1 + (later ? later->size() : 0); }
    // The newest time; only of a record that is not empty.
    uint64_t latest() const { return later ? later->back() : first; }
    // Adds the time of a take no older than the others, keeping the newest `most` (one at least).
    void add(uint64_t atMs, std::size_t most);
    // Forgets the takes more than `windowMs` before `nowMs`.
    void forgetOlderThan(uint64_t windowMs, uint64_t nowMs);

  private:
    static constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();
    void forgetOldest();

    uint64_t first = NONE;
    // The times after the first, never an empty list.
    std::unique_ptr<std::vector<uint64_t>> later;
};
