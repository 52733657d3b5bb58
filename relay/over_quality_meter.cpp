#include "relay/over_quality_meter.h"

#include <cmath>

namespace {

constexpr uint8_t HEADER = 0;
constexpr uint8_t COMMUNICATION = 1;

bool isNumbered(const std::optional<Fich>& fich) {
    return fich && fich->frameInformation == COMMUNICATION;
}

bool isHeader(const std::optional<Fich>& fich) {
    return fich && fich->frameInformation == HEADER;
}

}  // namespace

uint64_t OverQualityMeter::framesBetween(const std::optional<Fich>& fich, uint64_t sinceMs) const {
    // A frame is missed by time alone once three quarters of a frame past its slot, so that an
    // arrival late by less is no loss.
    const uint64_t byTime =
        sinceMs < 2 * FRAME_MS - FRAME_MS / 4 ? 0 : (sinceMs + FRAME_MS / 4) / FRAME_MS - 1;
    if (isNumbered(fich) && isHeader(highest)) {
        // The header goes before FN 0; whole cycles as the time between says.
        const uint64_t cycle = uint64_t{fich->frameTotal} + 1;
        const uint64_t cycles =
            byTime > fich->frameNumber ? (byTime - fich->frameNumber + cycle / 2) / cycle : 0;
        return fich->frameNumber + cycles * cycle;
    }
    if (!isNumbered(fich) || !isNumbered(highest) || fich->frameTotal != highest->frameTotal) {
        return byTime;
    }
    const uint64_t cycle = uint64_t{highest->frameTotal} + 1;
    const uint64_t byNumber = (fich->frameNumber + cycle - highest->frameNumber - 1) % cycle;
    // Whole cycles that the numbers cannot show: as many as the time between says.
    const uint64_t cycles = byTime > byNumber ? (byTime - byNumber + cycle / 2) / cycle : 0;
    return byNumber + cycles * cycle;
}

void OverQualityMeter::frame(const std::optional<Fich>& fich, uint64_t nowMs) {
    ++quality.received;
    if (!fich) {
        ++quality.fichFailed;
    }
    if (heardAny) {
        follow(fich, nowMs);
    } else {
        heardAny = true;
        lastMs = nowMs;
        highest = isNumbered(fich) || isHeader(fich) ? fich : std::nullopt;
    }
    quality.expected = quality.received - quality.repeated + quality.lost;
}

void OverQualityMeter::follow(const std::optional<Fich>& fich, uint64_t nowMs) {
    const uint64_t sinceMs = nowMs - lastMs;
    if (isNumbered(fich) && isNumbered(highest) && fich->frameTotal == highest->frameTotal) {
        const uint64_t cycle = uint64_t{highest->frameTotal} + 1;
        const uint64_t behind = (highest->frameNumber + cycle - fich->frameNumber) % cycle;
        if (behind == 0 && sinceMs < FRAME_MS / 2) {
            ++quality.repeated;
            return;
        }
        // A number up to half a cycle behind the highest, at once: a frame that came late.
        if (behind != 0 && behind <= cycle / 2 && sinceMs < FRAME_MS / 2) {
            ++quality.outOfOrder;
            if (quality.lost > 0) {
                --quality.lost;
            }
            return;
        }
    }
    const uint64_t left = framesBetween(fich, sinceMs);
    quality.lost += left;
    // RFC 3550, 6.4.1: the deviation of the spacing from what the frames between would take,
    // smoothed by 1/16.
    const double deviation =
        static_cast<double>(sinceMs) - static_cast<double>((left + 1) * FRAME_MS);
    jitter += (std::fabs(deviation) - jitter) / 16.0;
    quality.jitterMs = jitter;
    lastMs = nowMs;
    highest = isNumbered(fich) || isHeader(fich) ? fich : std::nullopt;
}
