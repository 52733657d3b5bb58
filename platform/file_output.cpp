/*
 * Passes bytes to the descriptor under a stdio stream with write(2), and asks fstat whether the
 * file there still has a link.
 */
#include "platform/file_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::size_t writeThrough(std::FILE* stream, const char* text, std::size_t length) {
    std::fflush(stream);
    const int fd = fileno(stream);
    std::size_t written = 0;
    while (written < length) {
        // A write may take only part: if 60 of 100 bytes go, the next round offers the remaining
        // 40 from text + 60.
        const ssize_t result = ::write(fd, text + written, length - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            break;
        }
        written += static_cast<std::size_t>(result);
    }
    return written;
}

bool isUnlinked(std::FILE* stream) {
    struct stat status {};
    return ::fstat(fileno(stream), &status) == 0 && status.st_nlink == 0;
}

}  // namespace platform
