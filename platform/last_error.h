#pragma once

namespace platform {

// The platform's error code of the last failed call on this thread (errno), for ", err: %lu".
unsigned long lastErrorCode();

// True for the codes with which Linux reports, at a socket's next send or receive, an ICMP
// error that an earlier datagram caused (a destination unreachable): the call itself did
// nothing and may be made again.
bool isDeferredNetworkError(int code);

}  // namespace platform
