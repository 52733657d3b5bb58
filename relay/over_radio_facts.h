#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "network/fich.h"
#include "network/radio_facts.h"
#include "status/status_snapshot.h"
#include "support/loop_utc_clock.h"

// What the data channel of an over's frames said of the radio, gathered frame by frame: the
// latest of each callsign field, the caller's radio ID, and from each data block (its first
// half in a frame of FN 6, its second in the next frame, of FN 7) the radio model and the
// position, with the loop time it was heard. None of it is guessed: a field that no frame gave
// stays unknown, and a data block whose halves do not come one after the other is not read.
class OverRadioFacts {
  public:
    // A relayed frame of the over whose FICH is `fich`, heard at `nowMs` (the loop's clock).
    void note(const RadioFacts& facts, const Fich& fich, uint64_t nowMs);
    // What the over's frames said so far, its position's time by `clock`; none when they carried
    // no unit.
    std::optional<OverRadio> said(const LoopUtcClock& clock) const;
    void clear() { *this = OverRadioFacts{}; }

  private:
    // The model of a data block's radio type, or its hex code with "unknown".
    void noteModel(uint8_t radioType);

    // The position's time stands on the loop's clock here.
    OverRadio radio;
    bool anyDecoded = false;
    // The first half of a data block, while its second may come with the next frame.
    std::optional<std::array<uint8_t, 10>> firstHalf;
};
