#pragma once

namespace platform {

// Names the calling thread as `ps -L` and /proc show it (at most 15 characters); threads it
// starts afterwards inherit the name.
void nameThisThread(const char* name);

}  // namespace platform
