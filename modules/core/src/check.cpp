/*
 * Gathers a failed check's message in a stream and, on destruction, logs it as an error and throws
 * it as a CheckFailure.
 */
#include "velkora/core/check.h"

#include <glog/logging.h>

namespace velkora::detail {

CheckThrower::CheckThrower(const char* file, int line, const char* prefix)
    : file_(file), line_(line) {
    stream_ << prefix;
}

CheckThrower::CheckThrower(const char* file, int line, const std::string& prefix)
    : file_(file), line_(line) {
    stream_ << prefix;
}

// Destructors are noexcept by default, so without noexcept(false) this throw would terminate the
// process.
CheckThrower::~CheckThrower() noexcept(false) {
    const std::string text = stream_.str();
    google::LogMessage(file_, line_, google::GLOG_ERROR).stream() << text;
    throw CheckFailure(text);
}

}  // namespace velkora::detail
