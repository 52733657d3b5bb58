#include "platform/socket_options.h"

#include <sys/socket.h>

namespace platform {

void limitSendBuffer(int descriptor, int bytes) {
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void shutDownSocket(int descriptor) {
    ::shutdown(descriptor, SHUT_RDWR);
}

}  // namespace platform
