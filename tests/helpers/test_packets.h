#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/endpoint.h"

// Ports, addresses and packets for tests that talk to a socket on 127.0.0.1 or ::1.

// A UDP or TCP port that was free on every address of both families a moment ago.
uint16_t freeUdpPort();
uint16_t freeTcpPort();

// 127.0.0.1 or ::1 with a port.
Endpoint loopback(uint32_t port);
Endpoint loopback6(uint32_t port);

// Bytes from text, for building datagrams in tests.
std::vector<uint8_t> bytes(const std::string& text);

// A 155-byte data packet with the given callsign fields (space-padded) and control byte, its
// payload bytes numbered so that a cut or shifted relay shows.
std::vector<uint8_t> dataPacket(const std::string& gateway, const std::string& source,
                                const std::string& destination, uint8_t control = 0);

// A 14-byte poll with the callsign space-padded.
std::vector<uint8_t> pollPacket(const std::string& callsign);

// "CALLSIGN (127.0.0.1:port)" as a station's log lines print it, the callsign padded to 10.
std::string who(const std::string& callsign, uint16_t port);
