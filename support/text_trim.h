#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// `text` without the characters of `around` at either end.
inline std::string trimmed(std::string_view text, std::string_view around = " ") {
    const std::size_t first = text.find_first_not_of(around);
    if (first == std::string_view::npos) {
        return "";
    }
    return std::string(text.substr(first, text.find_last_not_of(around) - first + 1));
}

// The items of `text` between any of the characters of `separators`, each trimmed of spaces
// and tabs; empty ones skipped.
inline std::vector<std::string> splitList(std::string_view text, std::string_view separators) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        std::string item = trimmed(text.substr(start, end - start), " \t");
        if (!item.empty()) {
            items.push_back(std::move(item));
        }
        start = end + 1;
    }
    return items;
}
