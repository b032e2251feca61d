/*
 * Small string helpers for searching, splitting and trimming, each working on its arguments alone
 * and returning a new value.
 */
#include "velkora/utils/string_utils.h"

#include <cstring>

namespace velkora {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The size test comes first because the unsigned subtraction would wrap for a suffix longer than
// the text.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each character of delimiters separates on its own, and runs of them yield no empty tokens:
// "a,,b," split at "," gives "a" and "b". Going through c_str() ends both strings at their first
// NUL.
std::vector<std::string> split(const std::string& text, const std::string& delimiters) {
    const std::string body(text.c_str());
    const std::string set(delimiters.c_str());
    std::vector<std::string> tokens;
    std::size_t begin = body.find_first_not_of(set);
    while (begin != std::string::npos) {
        const std::size_t end = body.find_first_of(set, begin);
        tokens.push_back(body.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = body.find_first_not_of(set, end);
    }
    return tokens;
}

// Text made up only of the given characters, or empty text, gives an empty string.
std::string trim(const std::string& text, const std::string& characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

}  // namespace velkora
