/*
 * Swaps the descriptor beneath a stdio stream for a temporary file's and later restores the saved
 * one.
 */
#include "tests/helpers/stream_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/helpers/temp_dir.h"

StreamCapture::StreamCapture(std::FILE* stream_)
    : stream(stream_), streamFd(fileno(stream_)), savedFd(::dup(streamFd)) {
    char name[] = "/tmp/tarnwell-capture-XXXXXX";
    const int file = ::mkstemp(name);
    path = name;
    // Text buffered before the capture must leave for the old target first, or it would land in
    // the file.
    std::fflush(stream);
    ::dup2(file, streamFd);
    ::close(file);
}

StreamCapture::~StreamCapture() {
    take();
    ::unlink(path.c_str());
}

std::string StreamCapture::take() {
    if (!taken) {
        // What is still buffered belongs to the capture, so it is flushed before the descriptor
        // changes back.
        std::fflush(stream);
        ::dup2(savedFd, streamFd);
        ::close(savedFd);
        taken = true;
    }
    return readFile(path);
}
