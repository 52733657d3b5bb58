#pragma once

#include <cstdint>
#include <optional>

// When the kernel queued the next datagram of a station's socket, in nanoseconds of the real
// time clock. On loopback a send is queued at its receiver before the sender's next send, so
// the order of these times across sockets is the order in which the reflector sent.
// `enableArrivalTimes` must be called on the socket before the datagrams arrive.
void enableArrivalTimes(int descriptor);
// Takes the next datagram, waiting up to `timeoutMs`; none on timeout.
std::optional<int64_t> nextArrivalNs(int descriptor, int timeoutMs);
