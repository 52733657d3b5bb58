#include "support/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

struct LogState {
    uint32_t fileLevel = 2;
    uint32_t displayLevel = 2;
    std::string filePath;
    std::string fileRoot;
    std::FILE* file = nullptr;
    // Date of the last opening or attempt; all zero matches no real date.
    uint32_t fileDay = 0;
    uint32_t fileMonth = 0;
    uint32_t fileYear = 0;
    UtcClock clock = platform::currentUtcTime;
};

LogState state;

constexpr char LEVEL_LETTERS[] = " DMIWEF";

std::string logFileName(const platform::UtcTime& date) {
    char datePart[32];
    std::snprintf(datePart, sizeof datePart, "-%04u-%02u-%02u.log", date.year, date.month,
                  date.day);
    return state.filePath + "/" + state.fileRoot + datePart;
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
    if (sameDate && state.file != nullptr) {
        return true;
    }
    if (!sameDate) {
        logClose();
    }
    state.file = std::fopen(logFileName(now).c_str(), "a");
    state.fileDay = now.day;
    state.fileMonth = now.month;
    state.fileYear = now.year;
    return state.file != nullptr;
}

bool logInit(const std::string& filePath, const std::string& fileRoot, uint32_t fileLevel,
             uint32_t displayLevel) {
    state.filePath = filePath;
    state.fileRoot = fileRoot;
    state.fileLevel = fileLevel;
    state.displayLevel = displayLevel;
    return openLogFile();
}

void logWrite(uint32_t level, const char* format, ...) {
    char line[LOG_HEADER_LENGTH + LOG_MESSAGE_CAPACITY + 1];
    char header[LOG_HEADER_LENGTH + 1];
    formatLogHeader(header, level, state.clock());
    std::snprintf(line, sizeof line, "%s", header);

    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line + LOG_HEADER_LENGTH, sizeof line - LOG_HEADER_LENGTH, format, arguments);
    va_end(arguments);

    if (state.fileLevel != 0 && level >= state.fileLevel && openLogFile()) {
        std::fprintf(state.file, "%s\n", line);
        std::fflush(state.file);
    }
    if (state.displayLevel != 0 && level >= state.displayLevel) {
        std::fprintf(stdout, "%s\n", line);
        std::fflush(stdout);
    }
    if (level == LOG_FATAL) {
        logClose();
        std::exit(1);
    }
}

void logClose() {
    if (state.file != nullptr) {
        std::fclose(state.file);
        state.file = nullptr;
    }
}

void logUseClock(UtcClock clock) {
    state.clock = clock;
}
