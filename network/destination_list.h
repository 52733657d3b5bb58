#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "network/endpoint.h"

// An immutable list of destinations made of shared chunks of at most CHUNK endpoints each. Lists
// built one after another, as a table changes, share every chunk that stayed the same
// (`sharing`): a station added at the end changes the last chunk only, so a frame handed to the
// sender threads holds what changed since the list before it rather than a copy of every
// station, and a flood of new stations, each changing the list for the next frame, costs a
// chunk a frame in flight, not the whole table.
class DestinationList {
  public:
    static constexpr std::size_t CHUNK = 256;

    class Builder;

    DestinationList() = default;
    explicit DestinationList(std::span<const Endpoint> endpoints)
        : DestinationList(sharing(endpoints, nullptr)) {}
    // `endpoints` in chunks, each one of `earlier`'s where it holds the same endpoints.
    static DestinationList sharing(std::span<const Endpoint> endpoints,
                                   const DestinationList* earlier);

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // Calls `visit` with the destinations from `from` to `to`, a span for each chunk they span.
    template <typename Visit>
    void forEachSpan(std::size_t from, std::size_t to, Visit visit) const {
        for (std::size_t at = from / CHUNK; at < chunks.size() && at * CHUNK < to; ++at) {
            const std::vector<Endpoint>& chunk = *chunks[at];
            const std::size_t begin = from > at * CHUNK ? from - at * CHUNK : 0;
            const std::size_t end = std::min(chunk.size(), to - at * CHUNK);
            if (begin < end) {
                visit(std::span<const Endpoint>(chunk).subspan(begin, end - begin));
            }
        }
    }
    // Whether `endpoint` stands in the list from `from` on.
    bool contains(const Endpoint& endpoint, std::size_t from = 0) const;

  private:
    std::vector<std::shared_ptr<const std::vector<Endpoint>>> chunks;
    std::size_t count = 0;
};

// Makes a list an endpoint at a time, as `sharing` makes it from a whole span, holding no more
// than one chunk of its own meanwhile: a list of every station is not gathered first. `earlier`
// must outlive the building. Kept from one list to the next, it keeps its chunk's buffer.
class DestinationList::Builder {
  public:
    void start(const DestinationList* earlier_);
    void add(const Endpoint& endpoint);
    DestinationList finish();

  private:
    void closeChunk();

    const DestinationList* earlier = nullptr;
    DestinationList made;
    std::vector<Endpoint> chunk;
};
