#pragma once

#include <cstdint>
#include <string>

// The .ini text of a reflector under test: its name and description, its log levels and
// directory (files "Tarnwell-YYYY-MM-DD.log"; an empty directory means no log file), its
// port and any further [Network] lines. Built in one place so every test reads the same.
struct TestConfig {
    std::string info = "Name=Test\nDescription=Room";
    uint32_t displayLevel = 0;
    uint32_t fileLevel = 1;
    std::string logDirectory;
    uint16_t port = 0;
    std::string network;

    std::string text() const;
};
