#pragma once

#include <string>

namespace platform {

// Writes `text` to `path` through a file beside it (`path` with ".new" behind it), flushed to
// disk before it is renamed into place, so that a crash or a full disk leaves the old file or
// the whole new one, never a cut one. The file may be read by its owner and group only. False
// when any step failed.
bool replaceFileDurably(const std::string& path, const std::string& text);

}  // namespace platform
