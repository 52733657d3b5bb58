/*
 * Holds no state, so neither call depends on the other.
 */
#include "platform/socket_library.h"

namespace platform {

bool socketLibraryStart() {
    return true;
}

void socketLibraryStop() {}

}  // namespace platform
