/*
 * Reads a whole file in binary, so line ends reach the caller as stored.
 */
#include "support/text_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

std::optional<std::string> readTextFile(const std::string& path) {
    // Taking an error code keeps a failed lookup from throwing.
    std::error_code ignored;
    std::ifstream file(path, std::ios::binary);
    if (!std::filesystem::is_regular_file(path, ignored) || !file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
