/*
 * Sets glibc's cap on malloc arenas, which holds for the whole process.
 */
#include "platform/memory_arenas.h"

#include <malloc.h>

namespace platform {

void limitMemoryArenas(int arenas) {
    mallopt(M_ARENA_MAX, arenas);
}

}  // namespace platform
