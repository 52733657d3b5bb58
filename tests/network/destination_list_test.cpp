#include "network/destination_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<Endpoint> stations(std::size_t count, uint16_t firstPort = 1) {
    std::vector<Endpoint> endpoints;
    for (std::size_t i = 0; i < count; ++i) {
        endpoints.push_back(Endpoint::ipv4(0x0100007F, static_cast<uint16_t>(firstPort + i)));
    }
    return endpoints;
}

std::vector<Endpoint> walked(const DestinationList& list, std::size_t from, std::size_t to) {
    std::vector<Endpoint> seen;
    list.forEachSpan(from, to, [&](std::span<const Endpoint> part) {
        seen.insert(seen.end(), part.begin(), part.end());
    });
    return seen;
}

TEST(DestinationListTest, AWalkOfAnyStretchGivesItsDestinationsInOrderAcrossChunks) {
    const auto endpoints = stations(3 * DestinationList::CHUNK + 5);
    const DestinationList list(endpoints);
    EXPECT_EQ(list.size(), endpoints.size());
    struct Case {
        std::size_t from;
        std::size_t to;
    };
    for (const Case& c : {Case{0, endpoints.size()}, Case{250, 260}, Case{256, 512},
                          Case{700, endpoints.size()}, Case{10, 10}}) {
        EXPECT_EQ(walked(list, c.from, c.to),
                  std::vector<Endpoint>(endpoints.begin() + static_cast<long>(c.from),
                                        endpoints.begin() + static_cast<long>(c.to)))
            << c.from << " to " << c.to;
    }
    EXPECT_TRUE(list.contains(endpoints[300], 300));
    EXPECT_FALSE(list.contains(endpoints[300], 301));
}

// A list built after a station was added at the end holds new only its last chunk; after one
// left in the middle, the chunks before it are still the same.
TEST(DestinationListTest, AListBuiltAfterAChangeSharesEveryChunkThatStayedTheSame) {
    auto endpoints = stations(2 * DestinationList::CHUNK + 10);
    const DestinationList before(endpoints);
    endpoints.push_back(Endpoint::ipv4(0x0200007F, 40000));
    const DestinationList added = DestinationList::sharing(endpoints, &before);
    const auto firsts = [](const DestinationList& list) {
        std::vector<const Endpoint*> starts;
        list.forEachSpan(0, list.size(),
                         [&](std::span<const Endpoint> part) { starts.push_back(part.data()); });
        return starts;
    };
    const auto beforeChunks = firsts(before);
    const auto addedChunks = firsts(added);
    ASSERT_EQ(addedChunks.size(), 3U);
    EXPECT_EQ(addedChunks[0], beforeChunks[0]);
    EXPECT_EQ(addedChunks[1], beforeChunks[1]);
    EXPECT_NE(addedChunks[2], beforeChunks[2]) << "the last chunk changed";
    EXPECT_EQ(walked(added, 0, added.size()), endpoints);

    endpoints.erase(endpoints.begin() + DestinationList::CHUNK + 3);
    const DestinationList removed = DestinationList::sharing(endpoints, &added);
    EXPECT_EQ(firsts(removed)[0], addedChunks[0]);
    EXPECT_NE(firsts(removed)[1], addedChunks[1]);
    EXPECT_EQ(walked(removed, 0, removed.size()), endpoints);
}

}  // namespace
