#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

// The names this room gives its peers (links, nodes, rooms): 1 to `longest` ASCII letters,
// digits, '_' and '-', and '.' unless `dotAllowed` is false. The same in every locale.
inline bool isPeerName(const std::string& name, std::size_t longest, bool dotAllowed = true) {
    return !name.empty() && name.size() <= longest &&
           std::all_of(name.begin(), name.end(), [dotAllowed](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || (dotAllowed && c == '.');
           });
}
