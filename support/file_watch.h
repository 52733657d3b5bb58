#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/file_stamp.h"
#include "support/periodic_timer.h"

// A small file the loop reads again when it changes (the links, the rooms), looked at every
// second of the loop's time: once its stamp has changed and then stood still for a look (so
// that a file being written is not read half-written), changed() says it is to be read again,
// at most 2 s after the change. It reads nothing itself.
class FileWatch {
  public:
    explicit FileWatch(std::string path_) : path(std::move(path_)) {}

    // Takes the file's stamp as read: called just before the file is read.
    void reading();
    // Advances by a pass's milliseconds; true when the file changed and has stood still since.
    bool changed(uint32_t ms);
    uint64_t msToNextLook() const { return lookTimer.msToNext(); }
    const std::string& file() const { return path; }

  private:
    std::string path;
    platform::FileStamp readStamp;
    platform::FileStamp seenStamp;
    PeriodicTimer lookTimer{1};
};
