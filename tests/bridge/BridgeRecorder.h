#pragma once
// Records what a bridge session reports through its callbacks, for tests
// that drive the session runner directly.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Callbacks.h"

namespace tolvane::bridge::testing {

struct Report {
    bool isReply = false;
    std::uint32_t kind = 0;
    std::int64_t code = 0;  // the event's code, or the reply's id
    bool ok = false;
    std::string text;
    std::chrono::steady_clock::time_point at;
    // A reply's byte payload.
    std::vector<unsigned char> payload;
};

class BridgeRecorder {
public:
    BridgeRecorder() : target_(std::make_shared<CallbackTarget>()) {
        target_->ctx = this;
        target_->event = [](void* ctx, std::uint32_t kind, std::int64_t code, const char* text) {
            static_cast<BridgeRecorder*>(ctx)->add({false, kind, code, false, text, {}, {}});
        };
        target_->reply = [](void* ctx, std::uint64_t id, std::uint8_t ok, const char* json, const unsigned char* data,
                            std::uint64_t length) {
            std::vector<unsigned char> payload;
            if (length > 0) payload.assign(data, data + length);
            static_cast<BridgeRecorder*>(ctx)->add(
                {true, 0, static_cast<std::int64_t>(id), ok == 1, json, {}, std::move(payload)});
        };
    }

    Callbacks callbacks() const { return Callbacks(target_); }

    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // The events of one kind, as "code text".
    std::vector<std::string> events(std::uint32_t kind) const {
        std::vector<std::string> out;
        for (const auto& report : reports())
            if (!report.isReply && report.kind == kind) out.push_back(std::to_string(report.code) + " " + report.text);
        return out;
    }
    // Called (on the reporting thread) after each report is recorded.
    void onReport(std::function<void(const Report&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    bool waitFor(const std::function<bool(const std::vector<Report>&)>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return condition(reports_); });
    }

private:
    void add(Report report) {
        report.at = std::chrono::steady_clock::now();
        std::function<void(const Report&)> hook;
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(report);
            hook = hook_;
        }
        changed_.notify_all();
        if (hook) hook(report);
    }

    std::shared_ptr<CallbackTarget> target_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Report> reports_;
    std::function<void(const Report&)> hook_;
};

}  // namespace tolvane::bridge::testing
