#pragma once
// The guard around the program's run: an exception that reaches it is logged at ERROR
// and becomes the exit code of its kind.

#include <functional>

namespace velkora {

// body's own code, or for an exception leaving it: -1 a std::logic_error ("Logic
// error: " and its message), -2 a std::runtime_error ("Runtime error: "), -3 a failed
// check ("Exception: " and what the check said, "Check failed: ...") or any other
// std::exception ("Exception: " and its message), -4 anything else ("Unknown
// exception."). Whatever body created is gone before the line is logged.
int runWithExitGuard(const std::function<int()>& body);

}  // namespace velkora
