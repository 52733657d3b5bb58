#pragma once

#include <cstdio>
#include <string>

// Sends what the process writes to one of its standard streams (stdout or stderr) to a file
// of its own for the life of the object; take() ends the capture and gives what was written.
class StreamCapture {
  public:
    explicit StreamCapture(std::FILE* stream);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Puts the stream back and returns everything written to it meanwhile.
    std::string take();

  private:
    std::FILE* stream;
    int streamFd;
    int savedFd;
    std::string path;
    bool taken = false;
};
