/*
 * Gathers the lines of a directory's .log files and strips their headers, with a cursor for
 * reading only what is new.
 */
#include "tests/helpers/log_reader.h"

#include <algorithm>
#include <filesystem>

#include "tests/helpers/temp_dir.h"

std::vector<std::string> LogReader::messages() const {
    std::vector<std::string> all;
    for (const std::string& line : lines()) {
        all.push_back(logMessages(line).front());
    }
    return all;
}

std::vector<std::string> LogReader::lines() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() == ".log") {
            files.push_back(entry.path().string());
        }
    }
    // The directory iterator promises no order; without the sort, `seen` could not mark a stable
    // position.
    std::sort(files.begin(), files.end());
    std::vector<std::string> all;
    for (const std::string& file : files) {
        for (std::string& line : splitLines(readFile(file))) {
            all.push_back(std::move(line));
        }
    }
    return all;
}

std::vector<std::string> LogReader::fresh() {
    const auto all = messages();
    // Relies on the list growing only at its end: with `seen` at 3 and five messages now, the last
    // two are returned.
    std::vector<std::string> recent(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return recent;
}
