#pragma once

#include <optional>
#include <string>

// The whole text of a regular file; none when it is no regular file or cannot be read.
std::optional<std::string> readTextFile(const std::string& path);
