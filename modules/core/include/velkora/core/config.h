#pragma once
// One-time, process-wide start-up: logging configuration and the build banner.

#include <string>

namespace velkora {

// The first call configures logging for the process (see configureCore); every
// later call returns at once, whatever its arguments. Thread-safe. When the
// configuration throws, nothing is marked done and a later call tries again.
// logPath is not used: the entry point always passes an empty one.
void initCore(const std::string& appName, const std::string& logPath, bool verboseLogging);

// The body of initCore, run under its lock.
// - appName "kestrodemo", or containing "kestro_with_debug_logging": every
//   message of INFO or higher goes to kestro_plugin.log in the system temp
//   folder (opened without following links), other glog flags stay at defaults;
// - otherwise: standard error, in colour only when it is a terminal; everything
//   from INFO up when verboseLogging, else the errors and the user warnings
//   (VK_USER_WARNING) only, and no log files.
// Then starts glog under appName and logs the version and thread environment.
void configureCore(const std::string& appName, const std::string& logPath, bool verboseLogging);

// Installed as glog's failure function; always throws CheckFailure.
[[noreturn]] void throwCheckFailure();

// The source revision compiled into the program: 40 lowercase hex digits.
const char* buildIdentifier();

namespace detail {
bool isSpecialHostApp(const std::string& appName);
// kestro_plugin.log in the system temp folder.
std::string specialHostLogPath();
}  // namespace detail

}  // namespace velkora
