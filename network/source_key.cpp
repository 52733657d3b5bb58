#include "network/source_key.h"

SourceKey SourceKey::node(uint32_t number) {
    SourceKey key;
    for (std::size_t byte = 0; byte < 4; ++byte) {
        key.id[byte] = static_cast<uint8_t>(number >> (8 * byte));
    }
    key.kind = NODE;
    return key;
}

SourceKey SourceKey::talker(uint64_t callsignHash) const {
    SourceKey key = *this;
    for (std::size_t byte = 0; byte < 8; ++byte) {
        key.id[4 + byte] = static_cast<uint8_t>(callsignHash >> (8 * byte));
    }
    key.kind = NODE_TALKER;
    return key;
}

std::optional<Endpoint> SourceKey::endpoint() const {
    if (kind >= NODE) {
        return std::nullopt;
    }
    return Endpoint{id, kind};
}

std::size_t SourceKeyHash::operator()(const SourceKey& key) const {
    return EndpointHash{}(Endpoint{key.id, key.kind});
}
