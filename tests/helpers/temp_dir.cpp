/*
 * Gives tests a scratch directory and small helpers for files, log lines and dates.
 */
#include "tests/helpers/temp_dir.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/log.h"

TempDir::TempDir() {
    char pattern[] = "/tmp/tarnwell-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    // The error_code overload reports failure here instead of throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
    const std::string filePath = path_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the contents are written out
    // before the path is returned.
    std::ofstream(filePath, std::ios::binary) << contents;
    return filePath;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line feed adds no empty line, but one in the middle does: "a\n\nb\n" gives "a", ""
    // and "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> logMessages(const std::string& text) {
    std::vector<std::string> messages;
    for (const std::string& line : splitLines(text)) {
        // A line too short for a header stays as a marked entry, so messages and lines keep the
        // same count; one of exactly the header's length gives an empty message.
        messages.push_back(line.size() >= LOG_HEADER_LENGTH ? line.substr(LOG_HEADER_LENGTH)
                                                            : "<short line: " + line + ">");
    }
    return messages;
}

std::string todayUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}
