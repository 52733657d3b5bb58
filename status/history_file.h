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

// What a run keeps for the next: every room's last heard, the kept-out rows and, with rooms by
// DG-ID, the places of the stations that are not where a gateway starts; and when it was
// written (UTC ms; 0 for a file that does not say).
struct History {
    std::vector<TransmissionStatus> lastHeard;
    std::vector<StatusEvent> keptOut;
    std::vector<StationPlace> places;
    int64_t savedMs = 0;
};

// A History kept in a small JSON file in the log directory, so that the page's history and the
// stations' rooms survive a restart. start() runs a thread of its own that looks at the feed's
// snapshot every second and, when what it keeps changed or the file is a minute old (so that
// its time says when the run was last alive), writes the file anew: a file beside it, flushed
// to disk, then renamed into place, so a reader or a crash never finds it half-written. stop()
// writes it once more and ends the thread; so does the destructor. read() takes it back at
// start. It logs nothing, since only the loop writes the log: the loop reads writeFailures()
// and says it.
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

    // What a file holds, its lists newest first; an empty history when there is no file, and
    // none with why in `problem` when it cannot be read as a history. A kept-out row or a place
    // that cannot be read is left out; a transmission that cannot be read makes it no history.
    static std::optional<History> read(const std::string& path, std::string& problem);
    // The file's text: {"saved": ..., "last_heard": [...], "kept_out": [...], "places": [...]}.
    static std::string text(const History& history);

  private:
    void run();
    // Writes the snapshot's history if it is not the one written last, or the file is older
    // than REWRITE_AFTER, or `always`; false when writing failed.
    bool writeIfDue(bool always);

    static constexpr int64_t REWRITE_AFTER_MS = 60'000;

    const StatusFeed& feed;
    std::string path;
    // What the last write held, without its time, and when it was.
    std::string written;
    int64_t writtenMs = 0;
    std::atomic<uint64_t> failures{0};
    Mutex lock;
    CondVar wake;
    bool stopping GUARDED_BY(lock) = false;
    std::thread writer;
};
