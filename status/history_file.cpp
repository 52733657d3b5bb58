/*
 * Saves the last heard list as JSON from a background thread and reads it back with strict checks.
 * Each look renders the feed's snapshot to text and compares it with the text written last, so the
 * disk is touched only on a change or after a failure. `written` needs no lock: the writer thread
 * alone uses it until stop() has joined that thread. The lock guards only `stopping`.
 */
#include "status/history_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "status/status_json.h"

namespace {

constexpr std::chrono::milliseconds LOOK_EVERY{1000};
// A history file is a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t LARGEST_FILE = 1 << 20;

// Writes `text` to `path` through a file beside it, flushed to disk before it is renamed into
// place; false when any step failed.
bool replaceFile(const std::string& path, const std::string& text) {
    // The new file lies in the same directory, since a rename replaces the old file in one step
    // only within one file system.
    const std::string beside = path + ".new";
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    // write() may take only part of the text: if 4096 of 6000 bytes went, the next call starts at
    // byte 4096.
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    const bool flushed = ::fsync(fd) == 0;
    // close() comes first so that the descriptor is released even when the flush failed; the
    // rename happens only after both succeeded, so the old file stays in place otherwise.
    return ::close(fd) == 0 && flushed && std::rename(beside.c_str(), path.c_str()) == 0;
}

// Gives nothing unless each field is there with the right type. An entry that is no JSON object
// fails too, as find() then finds no key.
std::optional<TransmissionStatus> transmissionOf(const nlohmann::json& entry) {
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = entry.find(key);
        if (found == entry.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    const auto source = text("source");
    const auto destination = text("destination");
    const auto gateway = text("gateway");
    const auto started = text("started");
    const auto endedBy = text("ended_by");
    const auto id = text("id");
    const auto duration = entry.find("duration_ms");
    if (!source || !destination || !gateway || !started || !endedBy || !id ||
        duration == entry.end() || !duration->is_number_integer()) {
        return std::nullopt;
    }
    const auto startedMs = parseIsoTime(*started);
    // Only these two endings are accepted; a new kind of ending must be added here, or read()
    // refuses a file that holds it.
    if (!startedMs || (*endedBy != "end" && *endedBy != "watchdog")) {
        return std::nullopt;
    }
    return TransmissionStatus{
        *source, *destination, *gateway, *startedMs, duration->get<int64_t>(), *endedBy, *id};
}

}  // namespace

HistoryFile::HistoryFile(const StatusFeed& feed_, std::string path_)
    : feed(feed_), path(std::move(path_)) {}

HistoryFile::~HistoryFile() {
    stop();
}

void HistoryFile::start() {
    if (!writer.joinable()) {
        writer = std::thread([this] { run(); });
    }
}

// Without a running thread this returns at once and writes nothing, so the destructor may follow
// an explicit stop().
void HistoryFile::stop() {
    if (!writer.joinable()) {
        return;
    }
    {
        MutexLock held(lock);
        stopping = true;
    }
    wake.signal();
    writer.join();
    // A last look after the join catches a change since the thread's final one.
    writeIfChanged();
}

void HistoryFile::run() {
    for (;;) {
        {
            MutexLock held(lock);
            // Testing the flag before the wait keeps a stop() that signalled during the previous
            // write from being slept through for another LOOK_EVERY.
            if (!stopping) {
                wake.waitFor(lock, LOOK_EVERY);
            }
            if (stopping) {
                return;
            }
        }
        writeIfChanged();
    }
}

bool HistoryFile::writeIfChanged() {
    const auto snapshot = feed.snapshot();
    if (!snapshot) {
        return true;
    }
    std::string now = text(snapshot->lastHeard);
    // `written` starts empty while text() gives at least its newline, so the first look that finds
    // a snapshot writes the file.
    if (now == written) {
        return true;
    }
    if (!replaceFile(path, now)) {
        // `written` keeps its old value, so the next look tries again, and each failed try counts.
        failures.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    written = std::move(now);
    return true;
}

std::string HistoryFile::text(const std::vector<TransmissionStatus>& lastHeard) {
    nlohmann::json list = nlohmann::json::array();
    for (const TransmissionStatus& heard : lastHeard) {
        list.push_back(transmissionJson(heard));
    }
    return jsonText(nlohmann::json{{"last_heard", list}}) + "\n";
}

std::optional<std::vector<TransmissionStatus>> HistoryFile::read(const std::string& path,
                                                                 std::string& problem) {
    std::error_code failure;
    // A missing file is a first start: an empty list with `problem` untouched, unlike the nullopt
    // of an unreadable one.
    if (!std::filesystem::exists(path, failure)) {
        return std::vector<TransmissionStatus>{};
    }
    // file_size() returns the largest value of its type on an error, so a size that cannot be read
    // is refused here as well.
    if (!std::filesystem::is_regular_file(path, failure) ||
        std::filesystem::file_size(path, failure) > LARGEST_FILE) {
        problem = path + " is no history file";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    // With `false` the parser returns a discarded value for bad JSON where it would otherwise
    // throw.
    const auto document = nlohmann::json::parse(content.str(), nullptr, false);
    const auto list = document.is_object() ? document.find("last_heard") : document.end();
    if (document.is_discarded() || !document.is_object() || list == document.end() ||
        !list->is_array()) {
        problem = path + " is no history file";
        return std::nullopt;
    }
    std::vector<TransmissionStatus> lastHeard;
    // One bad entry refuses the whole file; the others are not returned without it. The order of
    // the file is kept.
    for (const auto& entry : *list) {
        auto transmission = transmissionOf(entry);
        if (!transmission) {
            problem = path + " holds a transmission that cannot be read";
            return std::nullopt;
        }
        lastHeard.push_back(std::move(*transmission));
    }
    return lastHeard;
}
