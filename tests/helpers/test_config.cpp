/*
 * Joins the fields into .ini text, section by section.
 */
#include "tests/helpers/test_config.h"

std::string TestConfig::text() const {
    std::string ini = "[Info]\n" + info + "\n[Log]\nDisplayLevel=" + std::to_string(displayLevel) +
                      "\nFileLevel=" + std::to_string(logDirectory.empty() ? 0 : fileLevel) + "\n";
    if (!logDirectory.empty()) {
        ini += "FilePath=" + logDirectory + "\nFileRoot=Tarnwell\n";
    }
    // `network` comes last so that its lines fall under [Network], after the port.
    return ini + "[Network]\nPort=" + std::to_string(port) + "\n" + network + "\n";
}
