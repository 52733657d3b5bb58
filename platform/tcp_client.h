#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ip_address.h"

// A client's TCP connection, for a service that talks to one server line by line. Failures
// leave their code for lastErrorCode(). Nothing here logs.
namespace platform {

// A connected socket to `address` and `port`, waiting at most `timeoutMs` for the connection;
// -1 when it failed or took longer.
int connectTcp(const IpAddress& address, uint16_t port, int timeoutMs);
// True when every byte went; waits as the kernel's buffer fills, never raising SIGPIPE.
bool sendAllTcp(int descriptor, std::string_view text);
// Reads and drops what the server sent (at most 256 KiB a call), without waiting; false when
// it closed the connection or the connection failed.
bool discardReceived(int descriptor);

}  // namespace platform
