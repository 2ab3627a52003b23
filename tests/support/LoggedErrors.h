#pragma once
// Collects the lines of one level that the process log receives while it
// lives, without their time stamp and level ("could not write …"):
// LoggedErrors the error lines, LoggedInfo the info lines.
#include <mutex>
#include <string>
#include <vector>

#include "logging/Log.h"

namespace tolvane::testing {

class LoggedLines {
public:
    // `level` is the letter the log writes for it ('E', 'I').
    explicit LoggedLines(char level) : marker_{' ', level, ' '} {
        Log::setEcho([this](const std::string& line) {
            if (auto at = line.find(marker_); at != std::string::npos) {
                std::lock_guard guard(mutex_);
                lines_.push_back(line.substr(at + 3));
            }
        });
    }
    ~LoggedLines() { Log::setEcho({}); }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        lines_.clear();
    }

private:
    std::string marker_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class LoggedErrors : public LoggedLines {
public:
    LoggedErrors() : LoggedLines('E') {}
};

class LoggedInfo : public LoggedLines {
public:
    LoggedInfo() : LoggedLines('I') {}
};

}  // namespace tolvane::testing
