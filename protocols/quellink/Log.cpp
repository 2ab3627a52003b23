#include "Log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tolvane::quellink::log {

namespace {

// The sink is shared, so a line being written keeps the one it found alive
// while another thread replaces it; a silent log costs one atomic load.
std::mutex sinkMutex;
std::shared_ptr<const Sink> installedSink;
std::atomic<bool> listening{false};

std::shared_ptr<const Sink> currentSink() {
    if (!listening.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(sinkMutex);
    return installedSink;
}

}  // namespace

Sink setSink(Sink sink) {
    std::lock_guard lock(sinkMutex);
    auto previous = installedSink ? *installedSink : Sink();
    installedSink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    listening.store(installedSink != nullptr, std::memory_order_release);
    return previous;
}

bool enabled(Level) { return listening.load(std::memory_order_acquire); }

void write(Level level, std::string_view line) {
    auto sink = currentSink();
    if (!sink) return;
    try {
        (*sink)(level, line);
    } catch (...) {
        // A log line is never worth an operation.
    }
}

const char* levelName(Level level) {
    switch (level) {
        case Level::debug: return "debug";
        case Level::warning: return "warning";
        case Level::error: return "error";
    }
    return "?";
}

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    previous_ = setSink([state = state_](Level level, std::string_view text) {
        std::lock_guard lock(state->mutex);
        state->lines.push_back({level, std::string(text)});
    });
}

LogCapture::~LogCapture() { setSink(std::move(previous_)); }

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::vector<std::string> LogCapture::texts(Level level) const {
    std::vector<std::string> out;
    for (const auto& line : lines())
        if (line.level == level) out.push_back(line.text);
    return out;
}

bool LogCapture::contains(Level level, std::string_view part) const {
    for (const auto& line : lines())
        if (line.level == level && line.text.find(part) != std::string::npos) return true;
    return false;
}

bool LogCapture::mentions(std::string_view part) const {
    for (const auto& line : lines())
        if (line.text.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace tolvane::quellink::log
