#include "network/destination_list.h"

#include <algorithm>

DestinationList DestinationList::sharing(std::span<const Endpoint> endpoints,
                                         const DestinationList* earlier) {
    DestinationList list;
    list.count = endpoints.size();
    for (std::size_t at = 0; at * CHUNK < endpoints.size(); ++at) {
        const auto part =
            endpoints.subspan(at * CHUNK, std::min(CHUNK, endpoints.size() - at * CHUNK));
        if (earlier != nullptr && at < earlier->chunks.size() &&
            std::equal(part.begin(), part.end(), earlier->chunks[at]->begin(),
                       earlier->chunks[at]->end())) {
            list.chunks.push_back(earlier->chunks[at]);
        } else {
            list.chunks.push_back(
                std::make_shared<const std::vector<Endpoint>>(part.begin(), part.end()));
        }
    }
    return list;
}

bool DestinationList::contains(const Endpoint& endpoint, std::size_t from) const {
    bool found = false;
    forEachSpan(from, count, [&](std::span<const Endpoint> part) {
        found = found || std::find(part.begin(), part.end(), endpoint) != part.end();
    });
    return found;
}
