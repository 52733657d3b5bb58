#pragma once

#include <cstdint>
#include <optional>

#include "network/fich.h"
#include "status/status_snapshot.h"

// Measures an over's quality frame by frame as OverQuality says it, from each relayed frame's
// FICH and its arrival on the loop's clock. A gap between two frames is counted by their
// numbers where both are communication frames of one block length (the header going before
// FN 0), the count of whole cycles chosen by the time between them; elsewhere by the time
// alone, a frame missed once three quarters of a frame past its slot. A frame whose number is
// behind the highest heard came out of order: it fills a gap counted lost.
class OverQualityMeter {
  public:
    static constexpr uint64_t FRAME_MS = 100;

    // A frame of the over, arrived at `nowMs`; `fich` none when it did not decode.
    void frame(const std::optional<Fich>& fich, uint64_t nowMs);
    const OverQuality& said() const { return quality; }
    void clear() { *this = OverQualityMeter{}; }

  private:
    // A frame after the first.
    void follow(const std::optional<Fich>& fich, uint64_t nowMs);
    // Frames left out between the highest frame heard and this one, by time and number.
    uint64_t framesBetween(const std::optional<Fich>& fich, uint64_t sinceMs) const;

    OverQuality quality;
    // The jitter as RFC 3550 keeps it, in milliseconds.
    double jitter = 0;
    bool heardAny = false;
    uint64_t lastMs = 0;
    // The FICH of the highest frame heard, when it was a header or a communication frame and
    // decoded.
    std::optional<Fich> highest;
};
