/*
 * Converts voice frames to a compact binary layout and presence lists to JSON, and back. The
 * decoders give up at the first field that breaks a rule, so a caller gets a whole message or
 * nothing. The encoders do not check names or texts, so what they are given must already meet the
 * decoders' rules to be accepted at the other end. The binary layout exists only as the order of
 * writes in encodeClusterFrame() and the offsets in decodeClusterFrame(), which have to change
 * together.
 */
#include "federation/cluster_message.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "federation/names.h"
#include "network/packets.h"

namespace {

// Version, name length and four 64-bit numbers: 34 bytes. The name, the optional room byte and the
// frame's data are added separately.
constexpr std::size_t FIXED_FIELDS_LENGTH = 1 + 1 + 4 * 8;

// Highest byte first, whatever the machine's own order: 0x0102 becomes six zero bytes, then 01 and
// 02.
void putUint64(std::vector<uint8_t>& bytes, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Reads eight bytes without a check; the caller has already verified the length.
uint64_t readUint64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

bool isPrintableText(const std::string& text, std::size_t longest) {
    // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are
    // above 0x7e). An empty text passes.
    return text.size() <= longest &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

bool isNodeName(const std::string& name) {
    return isPeerName(name, MAX_NODE_NAME_LENGTH);
}

bool isRoomName(const std::string& name) {
    return isPeerName(name, MAX_ROOM_NAME_LENGTH, false);
}

std::vector<uint8_t> encodeClusterFrame(const ClusterFrame& message) {
    std::vector<uint8_t> bytes;
    bytes.reserve(FIXED_FIELDS_LENGTH + 1 + message.node.size() + ysf::DATA_LENGTH);
    // The version tells the decoder whether a room byte follows the name, so the two conditions on
    // `room` must agree.
    bytes.push_back(message.room ? CLUSTER_ROOM_FRAME_VERSION : CLUSTER_FORMAT_VERSION);
    // The length has a single byte, so a name must not exceed 255 bytes.
    bytes.push_back(static_cast<uint8_t>(message.node.size()));
    bytes.insert(bytes.end(), message.node.begin(), message.node.end());
    if (message.room) {
        bytes.push_back(*message.room);
    }
    putUint64(bytes, message.transmissionId);
    putUint64(bytes, message.sequence);
    putUint64(bytes, static_cast<uint64_t>(message.sentUtcMs));
    putUint64(bytes, static_cast<uint64_t>(message.startedUtcMs));
    bytes.insert(bytes.end(), message.frame.begin(), message.frame.end());
    return bytes;
}

std::optional<ClusterFrame> decodeClusterFrame(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2 ||
        (bytes[0] != CLUSTER_FORMAT_VERSION && bytes[0] != CLUSTER_ROOM_FRAME_VERSION)) {
        return std::nullopt;
    }
    const std::size_t roomLength = bytes[0] == CLUSTER_ROOM_FRAME_VERSION ? 1 : 0;
    // The length must match exactly, with no bytes left over; this is what lets every read below
    // go without its own bounds check. A 6-byte name with a room puts 34 + 1 + 6 = 41 bytes before
    // the frame's data.
    if (bytes.size() != FIXED_FIELDS_LENGTH + roomLength + bytes[1] + ysf::DATA_LENGTH) {
        return std::nullopt;
    }
    ClusterFrame message;
    message.node.assign(reinterpret_cast<const char*>(bytes.data() + 2), bytes[1]);
    if (!isNodeName(message.node)) {
        return std::nullopt;
    }
    const uint8_t* field = bytes.data() + 2 + bytes[1];
    if (roomLength != 0) {
        if (*field >= CLUSTER_ROOMS) {
            return std::nullopt;
        }
        // Stepping over the room byte makes the offsets below the same for both versions.
        message.room = *field++;
    }
    message.transmissionId = readUint64(field);
    message.sequence = readUint64(field + 8);
    message.sentUtcMs = static_cast<int64_t>(readUint64(field + 16));
    message.startedUtcMs = static_cast<int64_t>(readUint64(field + 24));
    std::memcpy(message.frame.data(), field + 32, ysf::DATA_LENGTH);
    // The right length does not prove that the payload is a data frame, so its tag is checked too.
    if (!ysf::hasTag(message.frame.data(), ysf::DATA_TAG)) {
        return std::nullopt;
    }
    return message;
}

std::string encodeClusterPresence(const ClusterPresence& message, std::size_t longest) {
    std::size_t listed = message.stations.size();
    // Builds the text anew with fewer stations until it fits. Stations are dropped from the end of
    // the list, while `count` still covers the full list, so a receiver can tell that some are
    // left out.
    while (true) {
        nlohmann::json stations = nlohmann::json::array();
        for (std::size_t i = 0; i < listed; ++i) {
            const PresenceStation& station = message.stations[i];
            nlohmann::json entry{{"callsign", station.callsign},
                                 {"id", station.id},
                                 {"linked_since_ms", station.linkedSinceMs}};
            if (station.room) {
                entry["room"] = *station.room;
            }
            stations.push_back(std::move(entry));
        }
        // Invalid UTF-8 in a name or callsign is replaced, where the default handler would throw.
        std::string text =
            nlohmann::json{{"version", CLUSTER_FORMAT_VERSION},
                           {"node", message.node},
                           {"sent_ms", message.sentUtcMs},
                           {"count", std::max<uint64_t>(message.count, message.stations.size())},
                           {"stations", std::move(stations)}}
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // With no station left the text is returned even if it is too long, as nothing more can be
        // cut.
        if (text.size() <= longest || listed == 0) {
            return text;
        }
        // Each station takes about the same room: cut by the share that is too much.
        listed =
            static_cast<std::size_t>(static_cast<double>(listed) * static_cast<double>(longest) /
                                     static_cast<double>(text.size()) * 0.95);
    }
}

std::size_t longestPresence(std::size_t stations) {
    // A station's entry at its longest, every character of its callsign and id escaped.
    constexpr std::size_t LONGEST_ENTRY = 160;
    constexpr std::size_t LONGEST_REST = 256;
    // For 100 stations this is 256 + 16,000 = 16,256 bytes. A new field in an entry has to fit
    // within LONGEST_ENTRY.
    return LONGEST_REST + stations * LONGEST_ENTRY;
}

std::optional<ClusterPresence> decodeClusterPresence(std::span<const uint8_t> bytes) {
    // With exceptions off, malformed text yields a discarded value, which is_object() then
    // refuses. A missing version reads as null and matches nothing.
    const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object() || json.value("version", nlohmann::json()) != CLUSTER_FORMAT_VERSION) {
        return std::nullopt;
    }
    const auto node = json.find("node");
    const auto sent = json.find("sent_ms");
    const auto stations = json.find("stations");
    const auto count = json.find("count");
    // Types are tested before any get(), which throws on the wrong one. `count` may exceed the
    // number listed but never fall below it.
    if (node == json.end() || !node->is_string() || sent == json.end() ||
        !sent->is_number_integer() || stations == json.end() || !stations->is_array() ||
        stations->size() > MAX_PRESENCE_STATIONS || count == json.end() ||
        !count->is_number_unsigned() || count->get<uint64_t>() < stations->size() ||
        count->get<uint64_t>() > MAX_PRESENCE_STATIONS) {
        return std::nullopt;
    }
    ClusterPresence message;
    message.node = node->get<std::string>();
    message.sentUtcMs = sent->get<int64_t>();
    message.count = count->get<uint64_t>();
    if (!isNodeName(message.node)) {
        return std::nullopt;
    }
    message.stations.reserve(stations->size());
    for (const nlohmann::json& entry : *stations) {
        // One bad entry refuses the whole presence, not just that station.
        if (!entry.is_object()) {
            return std::nullopt;
        }
        const auto callsign = entry.find("callsign");
        const auto id = entry.find("id");
        const auto since = entry.find("linked_since_ms");
        if (callsign == entry.end() || !callsign->is_string() || id == entry.end() ||
            !id->is_string() || since == entry.end() || !since->is_number_integer()) {
            return std::nullopt;
        }
        PresenceStation station{callsign->get<std::string>(), id->get<std::string>(),
                                since->get<int64_t>(), std::nullopt};
        if (!isPrintableText(station.callsign, ysf::CALLSIGN_LENGTH) ||
            !isPrintableText(station.id, 32)) {
            return std::nullopt;
        }
        // An absent room is valid and stays empty; a present one must be in range, tested on the
        // 64-bit value before the cast keeps only its low eight bits.
        if (const auto room = entry.find("room"); room != entry.end()) {
            if (!room->is_number_unsigned() || room->get<uint64_t>() >= CLUSTER_ROOMS) {
                return std::nullopt;
            }
            station.room = static_cast<uint8_t>(room->get<uint64_t>());
        }
        message.stations.push_back(std::move(station));
    }
    return message;
}
