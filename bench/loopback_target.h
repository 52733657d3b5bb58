#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tools/station/target.h"

// The reflector on 127.0.0.1 at `port`, a benchmark program's argument; none, after saying why
// on standard error under the program's name.
inline std::optional<Target> loopbackTarget(const char* program, const char* port) {
    std::string error;
    const auto target = parseTarget(std::string("127.0.0.1:") + port, error);
    if (!target) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    }
    return target;
}
