/*
 * Linux refuses a longer name whole rather than cutting it.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace platform {

void nameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

}  // namespace platform
