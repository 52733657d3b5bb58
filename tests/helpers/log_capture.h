#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/helpers/log_reader.h"
#include "tests/helpers/temp_dir.h"

// Sends the log, from `fileLevel` up, to a file of its own for the life of the object, and
// reads the messages back. Nothing goes to standard output.
class LogCapture {
  public:
    explicit LogCapture(uint32_t fileLevel = 1);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() const { return reader.messages(); }

  private:
    TempDir dir;
    LogReader reader{dir.path()};
};
