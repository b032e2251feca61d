#pragma once
// The one error type of the surface reconstruction. Internal bookkeeping
// failures throw it instead of ending the process, so a caller on a worker
// thread can unwind and report the failure.

#include <stdexcept>
#include <string>

namespace velkora::poisson {

class PoissonError : public std::runtime_error {
public:
    explicit PoissonError(const std::string& text) : std::runtime_error(text) {}
};

// Prints the text to standard error (as the reconstruction always reported it)
// and throws it.
[[noreturn]] void raisePoissonError(const std::string& text);

// printf-style convenience for the fixed message formats.
[[noreturn]] void raisePoissonErrorf(const char* format, ...);

// A "[WARNING] ..." line on standard error; the work goes on.
void poissonWarning(const char* format, ...);

}  // namespace velkora::poisson
