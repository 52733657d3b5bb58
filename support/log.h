#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/utc_time.h"

// The reflector's log: one module-wide state, time-stamped lines to a daily file and to
// standard output, each with its own threshold. A threshold of 0 writes nothing there.
// Every line is "L: YYYY-MM-DD HH:MM:SS.mmm " (27 characters, UTC) and the message.

enum LogLevel : uint32_t {
    LOG_NONE = 0,
    LOG_DEBUG = 1,
    LOG_MESSAGE = 2,
    LOG_INFO = 3,
    LOG_WARNING = 4,
    LOG_ERROR = 5,
    LOG_FATAL = 6,
};

// Length of the header that starts every line, its closing space included.
inline constexpr std::size_t LOG_HEADER_LENGTH = 27;

// Longest message a line carries; a longer one is cut to this length.
inline constexpr std::size_t LOG_MESSAGE_CAPACITY = 276;

// What [Log] says: the file's directory and the root of its name, and the lowest level written
// to the file and to standard output (0: none).
struct LogSettings {
    std::string filePath;
    std::string fileRoot;
    uint32_t fileLevel = 0;
    uint32_t displayLevel = 0;

    bool operator==(const LogSettings&) const = default;
};

// Stores the settings and opens today's file "filePath/fileRoot-YYYY-MM-DD.log" for
// appending. True when no file is wanted (fileLevel 0) or the file is open.
bool logInit(const std::string& filePath, const std::string& fileRoot, uint32_t fileLevel,
             uint32_t displayLevel);

// Writes one line at `level` (0 to 6) to the file, then to standard output, as the
// thresholds let it through, flushing each. When the file cannot be opened the line is left
// out of the file only, and the next line for the file tries again. A Fatal line closes the
// file and ends the process with status 1.
void logWrite(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes one line for each message at `level` (Debug to Error), all stamped with one time, many
// to a write of up to about LOG_BLOCK_BYTES, so that a listing of thousands of stations costs a
// few writes instead of one a line. Each write holds whole lines; a message is cut as
// logWrite cuts it.
void logWriteAll(uint32_t level, std::span<const std::string> messages);

inline constexpr std::size_t LOG_BLOCK_BYTES = std::size_t{64} * 1024;

// The message of the last line at Error or above, whether or not a threshold let it through:
// for a start-up that fails, which says it on standard error too.
std::string logLastError();

// The path of today's log file as logInit's settings name it.
std::string logFileName();

// Closes the log file if one is open.
void logClose();

// Closes the log file and opens it afresh under its name (after logrotate moved it, say).
void logReopen();

// Reopens the log file when it has been removed while open, so lines do not go on into a
// file that no directory shows. The loop calls it every few seconds.
void logCheckFile();

// For lines that an outside host can cause at any rate, such as receive and send errors:
// the first line of a burst is written as it is; the same message again is only counted,
// and when LOG_REPEAT_WINDOW_MS have passed since the line, logAdvance writes
// "MESSAGE repeated N times in the last 60 s" at the same level and counts afresh. A window
// without a repeat ends the burst, and the next such line is written as it is again. At most
// LOG_REMEMBERED_LINES messages are remembered; past that a new message is only counted under
// its format, and once a minute "N lines like "FORMAT" were not written: too many different
// ones" sums them up.
void logWriteLimited(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// How the lines of one kind that were not written in a minute are summed up: "VERB N ITEMS
// from M sources REST" ("Held back 12 transmissions from 9 sources while others talked").
struct LogSummary {
    const char* verb;
    const char* items;
    const char* rest;
};

// For lines whose text a sender chooses (its callsign, its address): limited as
// logWriteLimited limits, and besides only the first LOG_NEW_TEXTS_PER_MINUTE new messages of
// a kind (a kind is its format) are written in a minute; the rest are counted, each distinct
// message as one source, and summed up by `summary` when the minute ends.
void logWriteSummed(const LogSummary& summary, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

inline constexpr uint32_t LOG_REPEAT_WINDOW_MS = 60000;
inline constexpr std::size_t LOG_REMEMBERED_LINES = 4096;
inline constexpr uint32_t LOG_NEW_TEXTS_PER_MINUTE = 10;

// Moves the clock of the limited lines by `ms` milliseconds and writes what fell due: the
// repeats of windows that ended, oldest first, and the summaries of a minute that ended. Its
// cost does not grow with the lines remembered. The main loop calls it every pass.
void logAdvance(uint32_t ms);

// Makes sure the file of the current UTC date is open (a new file at the first line of a new
// day). True when no file is wanted or it is open.
bool openLogFile();

// Writes the 27-character header of a line at `level` stamped `time`, and its NUL, to `out`.
void formatLogHeader(char (&out)[LOG_HEADER_LENGTH + 1], uint32_t level,
                     const platform::UtcTime& time);

// Replaces the source of the current UTC time, so that tests can choose the day and hour.
using UtcClock = platform::UtcTime (*)();
void logUseClock(UtcClock clock);
