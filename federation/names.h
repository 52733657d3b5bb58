#pragma once

#include <cstddef>
#include <string>

// The names this room gives its peers (links, nodes, rooms): 1 to `longest` ASCII letters,
// digits, '_' and '-', and '.' unless `dotAllowed` is false. The same in every locale.
bool isPeerName(const std::string& name, std::size_t longest, bool dotAllowed = true);
