#include "reflector/access_list_files.h"

#include <functional>
#include <utility>

#include "support/text_file.h"

std::optional<AccessList> loadAccessList(const std::string& path, std::string& error,
                                         std::size_t* contentHash, bool wholeLines) {
    const auto text = readTextFile(path);
    if (!text) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    // A file rewritten in place reads differently the second time: it is not taken then.
    if (readTextFile(path) != text) {
        error = path + ": changed while it was read";
        return std::nullopt;
    }
    if (wholeLines && !text->empty() && text->back() != '\n') {
        error = path + ": its last line has no line feed yet, as a file still being written";
        return std::nullopt;
    }
    if (contentHash != nullptr) {
        *contentHash = std::hash<std::string>{}(*text);
    }
    std::string why;
    auto list = AccessList::parse(*text, why);
    if (!list) {
        error = path + ":" + why;
    }
    return list;
}

std::optional<AccessPolicy> loadAccessPolicy(const std::string& blockPath,
                                             const std::string& allowPath, std::string& error,
                                             bool wholeLines) {
    std::optional<AccessList> block;
    std::optional<AccessList> allow;
    std::size_t blockHash = 0;
    std::size_t allowHash = 0;
    if (!blockPath.empty() && !(block = loadAccessList(blockPath, error, &blockHash, wholeLines))) {
        return std::nullopt;
    }
    if (!allowPath.empty() && !(allow = loadAccessList(allowPath, error, &allowHash, wholeLines))) {
        return std::nullopt;
    }
    return AccessPolicy(std::move(block), blockPath, std::move(allow), allowPath,
                        blockHash ^ (allowHash * 0x9E3779B97F4A7C15ULL));
}
