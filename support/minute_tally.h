#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The lines of one kind in a minute, for logs that a sender can fill: only the first
// `fullPerMinute` may be written in full; the rest are held back and counted under their
// summary, with how many distinct sources (by hash) sent them, at most `sourcesCounted` in
// all, past which the count reads "or more". The caller says when a minute ends, writes the
// summaries it reads then, and starts the next minute.
class MinuteTally {
  public:
    // One summary of the minute: the lines held back under it, and from how many sources.
    struct Summary {
        std::string items;
        std::string rest;
        uint64_t lines = 0;
        std::size_t sources = 0;
    };

    MinuteTally(uint32_t fullPerMinute_, std::size_t sourcesCounted_)
        : fullPerMinute(fullPerMinute_), sourcesCounted(sourcesCounted_) {}

    // True, and counted, while a line may still be written in full this minute.
    bool mayWriteInFull();
    // Counts a line held back, from the source whose hash is `source`, under the summary of
    // `items` and `rest`.
    void holdBack(std::string_view items, std::string_view rest, std::size_t source);

    // This minute's summaries, in the order of their items and rest, so that the log reads
    // alike from one minute to the next.
    std::vector<Summary> summaries() const;
    // "VERB N ITEMS from M sourcesREST", with "M or more" once the sources counted are full.
    std::string lineOf(std::string_view verb, const Summary& summary) const;
    // Forgets the minute's lines and sources.
    void startMinute();

  private:
    struct Kept {
        Summary summary;
        std::unordered_set<std::size_t> sourcesSeen;
    };

    uint32_t fullPerMinute;
    std::size_t sourcesCounted;
    uint32_t fullThisMinute = 0;
    std::size_t sourcesThisMinute = 0;
    // Few: the summaries' texts are the code's own.
    std::vector<Kept> kept;
};
