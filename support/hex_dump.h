#pragma once

#include <cstdint>
#include <string>

// Logs `title`, then one Debug line per 16 bytes of `data`: the offset, the bytes in hex
// and the printable ones as characters, e.g. "0000:  59 53 46 50 00 ...   *YSFP.*".
void hexDump(const char* title, const uint8_t* data, uint32_t length);

// The text of one row after "%04X:  ": `count` (1 to 16) bytes in hex, three spaces for each
// missing byte, "   *", the bytes as characters (0x20 to 0x7E, else '.') and "*".
std::string hexDumpRow(const uint8_t* data, uint32_t count);
