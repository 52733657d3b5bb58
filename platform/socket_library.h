#pragma once

// Start-up and clean-up of the socket library. POSIX sockets need neither, so start-up
// always succeeds; the calls keep the places where a socket's life begins and ends visible.
namespace platform {

bool socketLibraryStart();
void socketLibraryStop();

}  // namespace platform
