#pragma once

#include <cstddef>
#include <cstdio>

// Writing log lines straight to a stream's descriptor, past the stream's own buffer, so that
// each line goes out in one piece and a cut one is known at once.
namespace platform {

// Writes `length` bytes of `text` to the descriptor of `stream` (anything the stream holds
// buffered goes first); the number of bytes written, less than `length` on a full disk or a
// closed pipe.
std::size_t writeThrough(std::FILE* stream, const char* text, std::size_t length);

// True when the file open on `stream` has no name left in any directory (it was removed).
bool isUnlinked(std::FILE* stream);

}  // namespace platform
