/*
 * Tests emptiness and length before scanning, and compares with explicit ASCII ranges, so bytes
 * above 127 fail whether char is signed or not.
 */
#include "federation/names.h"

#include <algorithm>

bool isPeerName(const std::string& name, std::size_t longest, bool dotAllowed) {
    return !name.empty() && name.size() <= longest &&
           std::all_of(name.begin(), name.end(), [dotAllowed](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || (dotAllowed && c == '.');
           });
}
