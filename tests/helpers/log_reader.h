#pragma once

#include <string>
#include <utility>
#include <vector>

// Reads back the messages of the log files in a directory, without their headers.
class LogReader {
  public:
    explicit LogReader(std::string logDirectory) : directory(std::move(logDirectory)) {}

    // Every message logged so far, file by file in name order.
    std::vector<std::string> messages() const;
    // The same as whole lines, each with its header ("W: 2026-...").
    std::vector<std::string> lines() const;
    // The messages logged since the last call of fresh().
    std::vector<std::string> fresh();

  private:
    std::string directory;
    std::size_t seen = 0;
};
