#pragma once
// A WARNING about what the user gave the program (a parameter file, an option, a
// folder): it reaches standard error also when only errors are logged there, unlike
// the warnings that stages log about their own work.

#include <glog/logging.h>

namespace velkora::detail {

// Where a user warning goes besides the log: a sink writing to standard error while
// initCore keeps warnings off it, else none.
google::LogSink* userWarningSink();

}  // namespace velkora::detail

#define VK_USER_WARNING()                                                                                    \
    ::google::LogMessage(__FILE__, __LINE__, ::google::GLOG_WARNING, ::velkora::detail::userWarningSink(), true) \
        .stream()
