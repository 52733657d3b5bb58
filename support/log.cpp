#include "support/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_output.h"
#include "support/minute_tally.h"

namespace {

constexpr std::size_t LINE_CAPACITY = LOG_HEADER_LENGTH + LOG_MESSAGE_CAPACITY + 1;

// A stream that lines go to, and whether the last line written there was cut short, so that
// the next one starts on a line of its own.
struct LogStream {
    std::FILE* file = nullptr;
    bool lineCut = false;
};

// A message of logWriteLimited: when its window began and how often it came again since.
struct Repeats {
    uint32_t level = LOG_ERROR;
    uint64_t windowStartMs = 0;
    uint32_t count = 0;
};
using RepeatsByMessage = std::unordered_map<std::string, Repeats>;

// The lines of one format that were not written this minute: how many, and from how many
// distinct messages (by hash, at most SOURCES_COUNTED of them).
constexpr std::size_t SOURCES_COUNTED = 4096;
struct Unwritten {
    uint32_t level = LOG_WARNING;
    const LogSummary* summary = nullptr;
    MinuteTally tally{LOG_NEW_TEXTS_PER_MINUTE, SOURCES_COUNTED};
};
constexpr uint64_t SUMMARY_MS = 60000;

struct LogState {
    uint32_t fileLevel = 2;
    uint32_t displayLevel = 2;
    std::string filePath;
    std::string fileRoot;
    LogStream logFile;
    LogStream display{stdout};
    // Date of the last opening or attempt; all zero matches no real date.
    uint32_t fileDay = 0;
    uint32_t fileMonth = 0;
    uint32_t fileYear = 0;
    UtcClock clock = platform::currentUtcTime;
    uint64_t nowMs = 0;
    RepeatsByMessage repeats;
    // The remembered messages in the order their windows began, which is the order they end
    // (pointers, which the map's rehashing leaves valid).
    std::deque<RepeatsByMessage::value_type*> windows;
    // By format, for the kinds that logged this minute; few, since formats are the code's own.
    std::map<const char*, Unwritten> unwritten;
    uint64_t minuteStartMs = 0;
    std::string lastError;
};

LogState state;

constexpr char LEVEL_LETTERS[] = " DMIWEF";

std::string logFileName(const platform::UtcTime& date) {
    char datePart[32];
    std::snprintf(datePart, sizeof datePart, "-%04u-%02u-%02u.log", date.year, date.month,
                  date.day);
    return state.filePath + "/" + state.fileRoot + datePart;
}

void openFile(const platform::UtcTime& date) {
    state.logFile.file = std::fopen(logFileName(date).c_str(), "a");
    state.logFile.lineCut = false;
}

// Writes whole lines, each with its line feed, in one piece; after a cut line, a line feed first.
void writeLines(LogStream& stream, const std::string& text) {
    if (stream.lineCut && platform::writeThrough(stream.file, "\n", 1) != 1) {
        return;
    }
    stream.lineCut = platform::writeThrough(stream.file, text.data(), text.size()) != text.size();
}

// Writes `line` and its line feed in one piece; after a cut line, a line feed first.
void writeLine(LogStream& stream, const char* line, std::size_t length) {
    char text[LINE_CAPACITY + 2];
    std::size_t size = 0;
    if (stream.lineCut) {
        text[size++] = '\n';
    }
    std::memcpy(text + size, line, length);
    size += length;
    text[size++] = '\n';
    stream.lineCut = platform::writeThrough(stream.file, text, size) != size;
}

// Appends one line of `message` under `header` to `text`, cut as a single line would be.
void appendLine(std::string& text, const char* header, const std::string& message) {
    text += header;
    text.append(message, 0, std::min(message.size(), LOG_MESSAGE_CAPACITY));
    text += '\n';
}

void writeMessage(uint32_t level, const char* message) {
    char line[LINE_CAPACITY];
    char header[LOG_HEADER_LENGTH + 1];
    formatLogHeader(header, level, state.clock());
    const int length = std::snprintf(line, sizeof line, "%s%s", header, message);
    const std::size_t lineLength =
        length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof line - 1);

    if (level >= LOG_ERROR) {
        state.lastError = message;
    }
    if (state.fileLevel != 0 && level >= state.fileLevel && openLogFile()) {
        writeLine(state.logFile, line, lineLength);
    }
    if (state.displayLevel != 0 && level >= state.displayLevel) {
        writeLine(state.display, line, lineLength);
    }
    if (level == LOG_FATAL) {
        logClose();
        std::exit(1);
    }
}

void formatMessage(char (&message)[LOG_MESSAGE_CAPACITY + 1], const char* format,
                   va_list arguments) {
    std::vsnprintf(message, sizeof message, format, arguments);
}

}  // namespace

void formatLogHeader(char (&out)[LOG_HEADER_LENGTH + 1], uint32_t level,
                     const platform::UtcTime& time) {
    const char letter = level <= LOG_FATAL ? LEVEL_LETTERS[level] : ' ';
    std::snprintf(out, sizeof out, "%c: %04u-%02u-%02u %02u:%02u:%02u.%03u ", letter, time.year,
                  time.month, time.day, time.hour, time.minute, time.second, time.millisecond);
}

bool openLogFile() {
    if (state.fileLevel == 0) {
        return true;
    }
    const platform::UtcTime now = state.clock();
    const bool sameDate =
        now.day == state.fileDay && now.month == state.fileMonth && now.year == state.fileYear;
    if (sameDate && state.logFile.file != nullptr) {
        return true;
    }
    if (!sameDate) {
        logClose();
    }
    openFile(now);
    state.fileDay = now.day;
    state.fileMonth = now.month;
    state.fileYear = now.year;
    return state.logFile.file != nullptr;
}

bool logInit(const std::string& filePath, const std::string& fileRoot, uint32_t fileLevel,
             uint32_t displayLevel) {
    state.filePath = filePath;
    state.fileRoot = fileRoot;
    state.fileLevel = fileLevel;
    state.displayLevel = displayLevel;
    state.windows.clear();
    state.repeats.clear();
    state.unwritten.clear();
    return openLogFile();
}

void logWriteAll(uint32_t level, std::span<const std::string> messages) {
    char header[LOG_HEADER_LENGTH + 1];
    formatLogHeader(header, level, state.clock());
    const bool toFile = state.fileLevel != 0 && level >= state.fileLevel && openLogFile();
    const bool toDisplay = state.displayLevel != 0 && level >= state.displayLevel;
    std::string text;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        appendLine(text, header, messages[i]);
        if (text.size() >= LOG_BLOCK_BYTES || i + 1 == messages.size()) {
            if (toFile) {
                writeLines(state.logFile, text);
            }
            if (toDisplay) {
                writeLines(state.display, text);
            }
            text.clear();
        }
    }
}

void logWrite(uint32_t level, const char* format, ...) {
    char message[LOG_MESSAGE_CAPACITY + 1];
    va_list arguments;
    va_start(arguments, format);
    formatMessage(message, format, arguments);
    va_end(arguments);
    writeMessage(level, message);
}

namespace {

// A limited line: counted when it is a repeat; else written and remembered, unless too many are
// remembered or, for a summed kind, this minute already named enough new ones.
void writeLimited(const LogSummary* summary, uint32_t level, const char* format,
                  const char* message) {
    const auto known = state.repeats.find(message);
    if (known != state.repeats.end()) {
        ++known->second.count;
        return;
    }
    Unwritten& kind = state.unwritten[format];
    kind.level = level;
    kind.summary = summary;
    const bool room = state.repeats.size() < LOG_REMEMBERED_LINES;
    if (room && (summary == nullptr || kind.tally.mayWriteInFull())) {
        const auto added = state.repeats.emplace(message, Repeats{level, state.nowMs, 0}).first;
        state.windows.push_back(&*added);
        writeMessage(level, message);
        return;
    }
    kind.tally.holdBack(summary != nullptr ? summary->items : "",
                        summary != nullptr ? summary->rest : "",
                        std::hash<std::string_view>{}(message));
}

void writeUnwritten(const char* format, const Unwritten& kind) {
    for (const MinuteTally::Summary& held : kind.tally.summaries()) {
        if (kind.summary != nullptr) {
            writeMessage(kind.level, kind.tally.lineOf(kind.summary->verb, held).c_str());
            continue;
        }
        char line[LOG_MESSAGE_CAPACITY + 1];
        std::snprintf(line, sizeof line,
                      "%llu lines like \"%s\" were not written: too many different ones",
                      static_cast<unsigned long long>(held.lines), format);
        writeMessage(kind.level, line);
    }
}

}  // namespace

void logWriteLimited(uint32_t level, const char* format, ...) {
    char message[LOG_MESSAGE_CAPACITY + 1];
    va_list arguments;
    va_start(arguments, format);
    formatMessage(message, format, arguments);
    va_end(arguments);
    writeLimited(nullptr, level, format, message);
}

void logWriteSummed(const LogSummary& summary, uint32_t level, const char* format, ...) {
    char message[LOG_MESSAGE_CAPACITY + 1];
    va_list arguments;
    va_start(arguments, format);
    formatMessage(message, format, arguments);
    va_end(arguments);
    writeLimited(&summary, level, format, message);
}

void logAdvance(uint32_t ms) {
    state.nowMs += ms;
    // Each window is in the queue once, where it began, so the front is the first to end; a
    // window renewed goes to the back.
    while (!state.windows.empty() &&
           state.nowMs - state.windows.front()->second.windowStartMs >= LOG_REPEAT_WINDOW_MS) {
        RepeatsByMessage::value_type* const entry = state.windows.front();
        state.windows.pop_front();
        Repeats& repeats = entry->second;
        if (repeats.count == 0) {
            state.repeats.erase(state.repeats.find(entry->first));
            continue;
        }
        char summary[LOG_MESSAGE_CAPACITY + 1];
        std::snprintf(summary, sizeof summary, "%s repeated %u times in the last 60 s",
                      entry->first.c_str(), repeats.count);
        writeMessage(repeats.level, summary);
        repeats.windowStartMs = state.nowMs;
        repeats.count = 0;
        state.windows.push_back(entry);
    }
    if (state.nowMs - state.minuteStartMs >= SUMMARY_MS) {
        for (const auto& [format, kind] : state.unwritten) {
            writeUnwritten(format, kind);
        }
        state.unwritten.clear();
        state.minuteStartMs = state.nowMs;
    }
}

std::string logLastError() {
    return state.lastError;
}

std::string logFileName() {
    return logFileName(state.clock());
}

void logClose() {
    if (state.logFile.file != nullptr) {
        std::fclose(state.logFile.file);
        state.logFile.file = nullptr;
    }
}

void logReopen() {
    logClose();
    openLogFile();
}

void logCheckFile() {
    if (state.logFile.file != nullptr && platform::isUnlinked(state.logFile.file)) {
        logReopen();
    }
}

void logUseClock(UtcClock clock) {
    state.clock = clock;
}
