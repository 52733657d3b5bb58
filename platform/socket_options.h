#pragma once

// Options on a socket that another library opened.
namespace platform {

// Asks the kernel to hold at most about `bytes` unsent for the socket (it doubles the figure
// for its own bookkeeping); a failure leaves the socket as it was.
void limitSendBuffer(int descriptor, int bytes);

}  // namespace platform
