#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "status/status_feed.h"
#include "status/status_snapshot.h"
#include "support/mutex.h"

// The last heard transmissions kept in a small JSON file in the log directory, so that the
// page's history survives a restart. start() runs a thread of its own that looks at the feed's
// snapshot every second and, when the last heard list changed, writes the file anew: a file
// beside it, flushed to disk, then renamed into place, so a reader or a crash never finds it
// half-written. stop() writes what changed since and ends the thread; so does the destructor.
// read() takes the list back at start. It logs nothing, since only the loop writes the log: the
// loop reads writeFailures() and says it.
class HistoryFile {
  public:
    HistoryFile(const StatusFeed& feed, std::string path);
    ~HistoryFile();
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    void start();
    void stop();

    // How many writes of the file have failed so far (a full disk, a directory made read-only).
    uint64_t writeFailures() const { return failures.load(std::memory_order_relaxed); }
    const std::string& file() const { return path; }

    // The transmissions a file holds, newest first; none when there is no file, and none with
    // why in `problem` when it cannot be read as a history.
    static std::optional<std::vector<TransmissionStatus>> read(const std::string& path,
                                                               std::string& problem);
    // The file's text for a list: {"last_heard": [...]}.
    static std::string text(const std::vector<TransmissionStatus>& lastHeard);

  private:
    void run();
    // Writes the snapshot's list if it is not the one written last; false when writing failed.
    bool writeIfChanged();

    const StatusFeed& feed;
    std::string path;
    std::string written;
    std::atomic<uint64_t> failures{0};
    Mutex lock;
    CondVar wake;
    bool stopping GUARDED_BY(lock) = false;
    std::thread writer;
};
