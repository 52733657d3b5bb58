#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "federation/link_file.h"
#include "platform/file_stamp.h"
#include "support/periodic_timer.h"

// The links file, looked at every second of the loop's time: once its stamp has changed and
// then stood still for a look (so that a file being written is not read half-written),
// changed() says it is to be read again, at most 2 s after the change. The file is small and
// read on the loop's thread.
class LinkFileWatch {
  public:
    explicit LinkFileWatch(std::string path_) : path(std::move(path_)) {}

    // Reads the file now and takes its stamp as read; none, with "FILE:LINE: why" in `error`.
    std::optional<std::vector<LinkEntry>> read(std::string& error);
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
