#pragma once

// Options on a socket that another library opened.
namespace platform {

// Asks the kernel to hold at most about `bytes` unsent for the socket (it doubles the figure
// for its own bookkeeping); a failure leaves the socket as it was.
void limitSendBuffer(int descriptor, int bytes);
// Shuts the socket down both ways, so that its owner sees it end and closes it; safe from
// another thread while the descriptor is open.
void shutDownSocket(int descriptor);

}  // namespace platform
