#include "support/hex_dump.h"

#include <cstdio>

#include "support/log.h"

namespace {
constexpr uint32_t BYTES_PER_ROW = 16;
}

std::string hexDumpRow(const uint8_t* data, uint32_t count) {
    std::string row;
    row.reserve(3 * BYTES_PER_ROW + 5 + BYTES_PER_ROW);
    for (uint32_t i = 0; i < count; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", data[i]);
        row += digits;
    }
    row.append(std::size_t{3} * (BYTES_PER_ROW - count), ' ');
    row += "   *";
    for (uint32_t i = 0; i < count; ++i) {
        const bool printable = data[i] >= 0x20 && data[i] <= 0x7E;
        row += printable ? static_cast<char>(data[i]) : '.';
    }
    row += '*';
    return row;
}

void hexDump(const char* title, const uint8_t* data, uint32_t length) {
    logWrite(LOG_DEBUG, "%s", title);
    for (uint32_t offset = 0; offset < length; offset += BYTES_PER_ROW) {
        const uint32_t remaining = length - offset;
        const uint32_t count = remaining < BYTES_PER_ROW ? remaining : BYTES_PER_ROW;
        logWrite(LOG_DEBUG, "%04X:  %s", offset, hexDumpRow(data + offset, count).c_str());
    }
}
