#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// What a file looks like from outside: whether it is there, its inode, size, and times of
// modification and status change (a file renamed into place, or copied with its old
// modification time, is another inode or a new change time). Two equal stamps: unchanged.
struct FileStamp {
    bool exists = false;
    uint64_t inode = 0;
    int64_t size = 0;
    std::timespec modified{};
    std::timespec changed{};

    bool operator==(const FileStamp& other) const;
};

// The stamp of `path` now; one that does not exist for an empty path or a file not there.
FileStamp fileStampOf(const std::string& path);

}  // namespace platform
