#pragma once

#include <string>
#include <vector>

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `contents` to the file `name` inside the directory and returns its path.
    std::string write(const std::string& name, const std::string& contents) const;

  private:
    std::string path_;
};

// The whole contents of a file, empty when it cannot be read.
std::string readFile(const std::string& path);

// The lines of `text`, without their line feeds.
std::vector<std::string> splitLines(const std::string& text);

// Today's UTC date as the log file names carry it, "YYYY-MM-DD".
std::string todayUtc();

// The messages of log lines: each line without its 27-character header.
std::vector<std::string> logMessages(const std::string& text);
