/*
 * Fills a stamp from one stat call and compares stamps field by field, so a difference in one
 * field is enough to make them unequal.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace platform {

bool FileStamp::operator==(const FileStamp& other) const {
    const auto same = [](const std::timespec& a, const std::timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return exists == other.exists && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

FileStamp fileStampOf(const std::string& path) {
    FileStamp stamp;
    struct stat status {};
    // Whatever makes stat fail, the stamp keeps its defaults, so two failed readings compare
    // equal.
    if (!path.empty() && ::stat(path.c_str(), &status) == 0) {
        stamp = FileStamp{true, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    }
    return stamp;
}

}  // namespace platform
