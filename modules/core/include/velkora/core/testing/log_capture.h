#pragma once
// Test support: collects glog messages sent while it lives, so a test can expect a logged text.

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace velkora::testing {

class LogCapture : public google::LogSink {
public:
    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({severity, std::string(message, length)});
    }

    struct Line {
        google::LogSeverity severity;
        std::string text;
    };
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    int count(google::LogSeverity severity, const std::string& text) const {
        int n = 0;
        for (const Line& line : lines())
            if (line.severity == severity && line.text == text) ++n;
        return n;
    }
    // Lines of that severity starting with prefix (messages that end with values).
    int countPrefix(google::LogSeverity severity, const std::string& prefix) const {
        int n = 0;
        for (const Line& line : lines())
            if (line.severity == severity && line.text.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
    // Everything logged, one line each, for "never logs X" checks and failure output.
    std::string all() const {
        std::string text;
        for (const Line& line : lines()) text += line.text + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace velkora::testing
