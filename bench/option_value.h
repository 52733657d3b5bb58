#pragma once

#include <cstdlib>
#include <cstring>

// The number after `name` on a benchmark program's command line ("--stations 1000"), or
// `fallback` when the name is not there.
inline long optionValue(int argc, char** argv, const char* name, long fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return std::strtol(argv[i + 1], nullptr, 10);
        }
    }
    return fallback;
}
