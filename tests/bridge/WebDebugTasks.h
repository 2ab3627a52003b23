#pragma once
// Web-view device tasks started through tb_device_task, as the framework
// starts them: every event by task id, and waits for a task's progress
// events or its one final event.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge::testing {

class WebViewTasks {
public:
    struct Event {
        int kind = 0;
        nlohmann::json json;  // a failure as {"error": text}
    };

    // Starts a task; the request gets "op" and the members given.
    void start(const std::string& udid, std::uint64_t id, const nlohmann::json& request) {
        ASSERT_EQ(tb_device_task(udid.c_str(), id, request.dump().c_str(), this, record), 0);
    }

    // The events so far once `count` of them (or a final one) are in.
    std::vector<Event> events(std::uint64_t id, std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        tolvane::testing::waitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                auto found = events_.find(id);
                if (found == events_.end()) return false;
                return found->second.size() >= count || found->second.back().kind != TB_TASK_PROGRESS;
            },
            timeout);
        std::lock_guard lock(mutex_);
        auto found = events_.find(id);
        return found == events_.end() ? std::vector<Event>{} : found->second;
    }

    // The events so far, without waiting.
    std::vector<Event> now(std::uint64_t id) const {
        std::lock_guard lock(mutex_);
        auto found = events_.find(id);
        return found == events_.end() ? std::vector<Event>{} : found->second;
    }

    // The task's final event: finished JSON, or {"error": text}.
    Event final(std::uint64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        std::optional<Event> last;
        tolvane::testing::waitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                auto found = events_.find(id);
                if (found == events_.end() || found->second.back().kind == TB_TASK_PROGRESS) return false;
                last = found->second.back();
                return true;
            },
            timeout);
        EXPECT_TRUE(last) << "task " << id << " didn't end";
        return last.value_or(Event{});
    }

    // Runs a task to its end.
    Event run(const std::string& udid, std::uint64_t id, const nlohmann::json& request) {
        start(udid, id, request);
        return final(id);
    }

private:
    static void record(void* userData, std::uint64_t taskId, int kind, const char* text, const unsigned char*,
                       std::uint64_t) {
        auto* self = static_cast<WebViewTasks*>(userData);
        std::lock_guard lock(self->mutex_);
        self->events_[taskId].push_back({kind, nlohmann::json::parse(text, nullptr, false)});
    }

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::vector<Event>> events_;
};

}  // namespace tolvane::bridge::testing
