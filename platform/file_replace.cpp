#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

bool replaceFileDurably(const std::string& path, const std::string& text) {
    const std::string beside = path + ".new";
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    const bool flushed = ::fsync(fd) == 0;
    return ::close(fd) == 0 && flushed && std::rename(beside.c_str(), path.c_str()) == 0;
}

}  // namespace platform
