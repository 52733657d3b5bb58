// The configuration reader on any file content, against a second reading written straight
// from the documented rules: lines read in pieces of at most 499 characters; '#' and '[' in
// the first column; "[Info]", "[Network]" and the others compared by prefix; the key runs to
// the first of " \t=\r\n", that one character is dropped, carriage returns and line feeds are
// skipped, and the value runs to the next one; a key without a value is ignored; numbers take
// the leading decimal number, held at the signed 32-bit range; a switch is on only for 1.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "reflector/reflector_config.h"
#include "support/text_trim.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

int64_t leadingNumber(const std::string& value) {
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i++] == '-';
    }
    int64_t number = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        number = std::min<int64_t>(number * 10 + (value[i] - '0'), int64_t{1} << 40);
    }
    number = negative ? -number : number;
    return std::clamp<int64_t>(number, INT32_MIN, INT32_MAX);
}

uint32_t asStored(const std::string& value) {
    return static_cast<uint32_t>(static_cast<int32_t>(leadingNumber(value)));
}

// Section and key to the last value given, as the rules read the text.
std::map<std::string, std::string> readByTheRules(const std::string& text) {
    std::map<std::string, std::string> values;
    std::string section;
    std::size_t at = 0;
    while (at < text.size()) {
        // fgets: up to and including a line feed, at most 499 characters; a zero byte ends
        // what C string functions see of the piece.
        std::size_t end = at;
        while (end < text.size() && end - at < 499 && text[end] != '\n') {
            ++end;
        }
        if (end < text.size() && text[end] == '\n' && end - at < 499) {
            ++end;
        }
        std::string piece = text.substr(at, end - at);
        at = end;
        piece = piece.substr(0, piece.find('\0'));
        if (piece.empty() || piece[0] == '#') {
            continue;
        }
        if (piece[0] == '[') {
            section.clear();
            for (const char* name : {"[General]", "[Info]", "[Log]", "[Network]", "[Access]",
                                     "[Status]", "[Links]", "[Cluster]"}) {
                if (piece.rfind(name, 0) == 0) {
                    section = name;
                    break;
                }
            }
            continue;
        }
        const std::string delimiters = " \t=\r\n";
        const std::size_t keyStart = piece.find_first_not_of(delimiters);
        if (keyStart == std::string::npos) {
            continue;
        }
        std::size_t keyEnd = piece.find_first_of(delimiters, keyStart);
        if (keyEnd == std::string::npos) {
            keyEnd = piece.size();
        }
        const std::string key = piece.substr(keyStart, keyEnd - keyStart);
        std::size_t valueStart = std::min(keyEnd + 1, piece.size());
        valueStart = std::min(piece.find_first_not_of("\r\n", valueStart), piece.size());
        const std::size_t valueEnd =
            std::min(piece.find_first_of("\r\n", valueStart), piece.size());
        if (valueEnd > valueStart && !section.empty()) {
            values[section + key] = piece.substr(valueStart, valueEnd - valueStart);
        }
    }
    return values;
}

std::string textOr(const std::map<std::string, std::string>& values, const std::string& key,
                   const std::string& fallback) {
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
}

uint32_t numberOr(const std::map<std::string, std::string>& values, const std::string& key,
                  uint32_t fallback) {
    const auto found = values.find(key);
    return found == values.end() ? fallback : asStored(found->second);
}

bool switchOr(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    return found != values.end() && asStored(found->second) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/tarnwell-config-fuzz-" + std::to_string(::getpid());
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    ReflectorConfig config(path);
    require(config.load(), "any file that opens and reads loads");
    const ReflectorSettings& settings = config.settings();
    const auto values = readByTheRules(text);
    require(settings.name == textOr(values, "[Info]Name", ""), "Name");
    require(settings.description == textOr(values, "[Info]Description", ""), "Description");
    require(settings.log.filePath == textOr(values, "[Log]FilePath", ""), "FilePath");
    require(settings.log.fileLevel == numberOr(values, "[Log]FileLevel", 0), "FileLevel");
    require(settings.log.displayLevel == numberOr(values, "[Log]DisplayLevel", 0), "DisplayLevel");
    require(settings.relay.network.port == numberOr(values, "[Network]Port", 0), "Port");
    require(settings.relay.network.debug == switchOr(values, "[Network]Debug"), "Debug");
    require(settings.daemon == switchOr(values, "[General]Daemon"), "Daemon");
    require(settings.relay.admission.maxStations == numberOr(values, "[Network]MaxStations", 2000),
            "MaxStations");
    require(settings.relay.talk.singleTalker == switchOr(values, "[Network]SingleTalker"),
            "SingleTalker");
    require(settings.blockList == textOr(values, "[Access]BlockList", ""), "BlockList");
    require(settings.status.port == numberOr(values, "[Status]Port", 0), "[Status] Port");
    require(settings.status.server.address == textOr(values, "[Status]Address", "127.0.0.1"),
            "Address");
    require(settings.relay.network.address == textOr(values, "[Network]Address", ""),
            "[Network] Address");
    require(settings.linksFile == textOr(values, "[Links]File", ""), "[Links] File");
    require(
        settings.relay.cluster.servers == splitList(textOr(values, "[Cluster]Servers", ""), ","),
        "[Cluster] Servers");
    require(settings.relay.cluster.node == textOr(values, "[Cluster]Node", ""), "[Cluster] Node");
    return 0;
}
