/*
 * Sorts a subcommand's words into positional arguments and options, and reads single options back
 * as a number or as text. parseArguments runs first; numberOption and textOption then look names
 * up in its result. The two functions that can fail return nothing and leave the reason in error.
 */
#include "tools/station/arguments.h"

#include <cerrno>
#include <cstdlib>

std::optional<Arguments> parseArguments(const std::vector<std::string>& words,
                                        const std::set<std::string>& known, std::string& error) {
    Arguments arguments;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--help" || word == "-h") {
            arguments.help = true;
        } else if (word.size() > 1 && word[0] == '-') {
            if (known.count(word) == 0) {
                error = "unknown option " + word;
                return std::nullopt;
            }
            if (i + 1 == words.size()) {
                error = "option " + word + " needs a value";
                return std::nullopt;
            }
            // The next word is taken as it stands, even with a leading dash, so "--timeout -5"
            // stores "-5". A repeated option keeps its last value.
            arguments.options[word] = words[++i];
        } else {
            arguments.positional.push_back(word);
        }
    }
    return arguments;
}

std::optional<int64_t> numberOption(const Arguments& arguments, const std::string& name,
                                    int64_t fallback, int64_t least, int64_t most,
                                    std::string& error) {
    const auto found = arguments.options.find(name);
    if (found == arguments.options.end()) {
        return fallback;
    }
    const std::string& text = found->second;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would spoil
    // a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // An empty text would otherwise pass as 0. In "12x" the reading stops at the x, so the end
    // check refuses it.
    if (text.empty() || *end != '\0' || errno != 0 || value < least || value > most) {
        error = "bad value '" + text + "' for " + name + ": give a whole number from " +
                std::to_string(least) + " to " + std::to_string(most);
        return std::nullopt;
    }
    return value;
}

std::string textOption(const Arguments& arguments, const std::string& name,
                       const std::string& fallback) {
    const auto found = arguments.options.find(name);
    return found == arguments.options.end() ? fallback : found->second;
}
