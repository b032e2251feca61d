/*
 * Formats printf-style messages and sends them to stderr, either as a warning after which the
 * caller goes on, or as an error that is also thrown as a PoissonError with the same text.
 */
#include "velkora/poisson/poisson_error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace velkora::poisson {
namespace {

std::string formatText(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up an argument list, so it runs on a copy and leaves the original
    // for the pass that writes.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

void raisePoissonError(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    throw PoissonError(text);
}

void raisePoissonErrorf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    raisePoissonError(text);
}

void poissonWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    std::fputs(text.c_str(), stderr);
}

}  // namespace velkora::poisson
