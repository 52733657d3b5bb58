#include "network/destination_list.h"

#include <algorithm>
#include <utility>

DestinationList DestinationList::sharing(std::span<const Endpoint> endpoints,
                                         const DestinationList* earlier) {
    Builder builder;
    builder.start(earlier);
    for (const Endpoint& endpoint : endpoints) {
        builder.add(endpoint);
    }
    return builder.finish();
}

void DestinationList::Builder::start(const DestinationList* earlier_) {
    earlier = earlier_;
    made = DestinationList{};
    chunk.clear();
}

void DestinationList::Builder::add(const Endpoint& endpoint) {
    chunk.push_back(endpoint);
    if (chunk.size() == CHUNK) {
        closeChunk();
    }
}

DestinationList DestinationList::Builder::finish() {
    if (!chunk.empty()) {
        closeChunk();
    }
    earlier = nullptr;
    return std::exchange(made, DestinationList{});
}

void DestinationList::Builder::closeChunk() {
    const std::size_t at = made.chunks.size();
    if (earlier != nullptr && at < earlier->chunks.size() &&
        std::equal(chunk.begin(), chunk.end(), earlier->chunks[at]->begin(),
                   earlier->chunks[at]->end())) {
        made.chunks.push_back(earlier->chunks[at]);
    } else {
        made.chunks.push_back(std::make_shared<const std::vector<Endpoint>>(chunk));
    }
    made.count += chunk.size();
    chunk.clear();
}

bool DestinationList::contains(const Endpoint& endpoint, std::size_t from) const {
    bool found = false;
    forEachSpan(from, count, [&](std::span<const Endpoint> part) {
        found = found || std::find(part.begin(), part.end(), endpoint) != part.end();
    });
    return found;
}
