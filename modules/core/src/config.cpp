#include "velkora/core/config.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <system_error>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"

#ifndef VELKORA_BUILD_ID
#define VELKORA_BUILD_ID "0000000000000000000000000000000000000000"
#endif

namespace velkora {
namespace {

bool initialised = false;
std::atomic<bool> userWarningsToStderr{false};

// Writes each message it is given to standard error as glog would, in one write.
class StderrSink : public google::LogSink {
public:
    void send(google::LogSeverity severity, const char* /*full*/, const char* base, int line,
              const google::LogMessageTime& time, const char* message, size_t length) override {
        std::string text = ToString(severity, base, line, time, message, length) + "\n";
        if (FLAGS_colorlogtostderr) text = "\033[0;33m" + text.substr(0, text.size() - 1) + "\033[m\n";
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
};

// OpenCV 4.6 keeps its framework name private; its build summary still names it.
std::string parallelFrameworkName() {
    const std::string info = cv::getBuildInformation();
    const std::string key = "Parallel framework:";
    const size_t at = info.find(key);
    if (at == std::string::npos) return std::string();
    const size_t begin = info.find_first_not_of(" \t", at + key.size());
    const size_t end = info.find_first_of(" \r\n", begin);
    return begin == std::string::npos ? std::string() : info.substr(begin, end - begin);
}

// Writes every message it receives to a file we opened ourselves, so the file
// in the shared temp folder is never reached through a planted link. Each
// message is written at once, well inside the one-second buffering bound.
class PluginLogFile : public google::LogSink {
public:
    explicit PluginLogFile(int fd) : fd_(fd) {}
    void send(google::LogSeverity severity, const char* /*full*/, const char* base, int line,
              const google::LogMessageTime& time, const char* message, size_t length) override {
        const std::string text = ToString(severity, base, line, time, message, length) + "\n";
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

private:
    int fd_;
    std::mutex mutex_;
};

// O_NOFOLLOW refuses a link in place of the file; a file someone else owns is
// refused too, since the temp folder is shared.
int openPluginLog(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

namespace detail {

google::LogSink* userWarningSink() {
    static StderrSink sink;
    return userWarningsToStderr ? &sink : nullptr;
}

bool isSpecialHostApp(const std::string& appName) {
    return appName == "kestrodemo" || appName.find("kestro_with_debug_logging") != std::string::npos;
}

std::string specialHostLogPath() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
    return (folder / "kestro_plugin.log").string();
}

}  // namespace detail

const char* buildIdentifier() { return VELKORA_BUILD_ID; }

__attribute__((noreturn)) void throwCheckFailure() { throw CheckFailure(std::string()); }

void configureCore(const std::string& appName, const std::string& /*logPath*/, bool verboseLogging) {
    const bool special = detail::isSpecialHostApp(appName);
    int pluginLog = -1;
    if (special) {
        pluginLog = openPluginLog(detail::specialHostLogPath());
        // glog's own files would be opened by name in the same folder; the sink replaces them.
        for (google::LogSeverity s = google::GLOG_INFO; s < google::NUM_SEVERITIES; ++s)
            google::SetLogDestination(s, "");
        FLAGS_logbufsecs = 1;
    } else {
        // Colour codes would litter a log redirected to a file or a pipe.
        FLAGS_colorlogtostderr = ::isatty(STDERR_FILENO) == 1;
        if (verboseLogging) {
            FLAGS_logtostderr = true;
            FLAGS_minloglevel = google::GLOG_INFO;
        } else {
            // Errors reach standard error, and of the warnings only those about the
            // user's own input (user_warning.h); glog writes no files.
            FLAGS_logtostderr = false;
            FLAGS_stderrthreshold = google::GLOG_ERROR;
            FLAGS_minloglevel = google::GLOG_WARNING;
            for (google::LogSeverity s = google::GLOG_INFO; s < google::NUM_SEVERITIES; ++s)
                google::SetLogDestination(s, "");
            userWarningsToStderr = true;
        }
    }

    // glog keeps the pointer it is given: the copy lives until the process ends.
    static const std::string* programName = new std::string(appName);
    if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging(programName->c_str());
    google::InstallFailureFunction(&throwCheckFailure);

    if (special) {
        if (pluginLog >= 0)
            google::AddLogSink(new PluginLogFile(pluginLog));  // lives as long as the process
        else
            LOG(ERROR) << "Cannot open the log file " << detail::specialHostLogPath();
    }

    LOG(INFO) << "Velkora" << " version: " << buildIdentifier();
    LOG(INFO) << "Number of threads: " << cv::getNumThreads();
    LOG(INFO) << "Number of CPUs: " << cv::getNumberOfCPUs();
    useStableParallelBackend();
    LOG(INFO) << "Current parallel framework: " << parallelFrameworkName();
}

void initCore(const std::string& appName, const std::string& logPath, bool verboseLogging) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (initialised) return;
    configureCore(appName, logPath, verboseLogging);
    initialised = true;
}

}  // namespace velkora
