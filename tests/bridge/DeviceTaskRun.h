#pragma once
// One device task started through tb_device_task, as the framework starts
// it: its events collected as they come, a wait for the final one with a
// deadline, and a cancel by its id. Ids come from one counter far above the
// small ids other tests pick by hand, so tasks of different tests never
// share one.
//
//   DeviceTaskPhone phone;                        // a virtual iPhone on its usbmuxd socket
//   DeviceTaskRun task(phone.udid(), {{"op", "vitals"}});
//   const auto& end = task.waitForEnd();          // kind TB_TASK_FINISHED or TB_TASK_FAILED
//   EXPECT_EQ(task.error(), "...");
//
// DeviceTaskFacePhone is the same phone reached through CoreDevice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MacStandIns.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge::testing {

// A virtual iPhone whose usbmuxd socket the bridge uses while this lives.
struct DeviceTaskPhone {
    explicit DeviceTaskPhone(tolvane::testing::VirtualIPhone::Options options = {})
        : phone(std::move(options)), usbmuxd("USBMUXD_SOCKET_ADDRESS", phone.socketPath()) {}

    const std::string& udid() const { return phone.udid(); }

    tolvane::testing::VirtualIPhone phone;
    tolvane::testing::ScopedEnv usbmuxd;
};

// A virtual iPhone that also serves its face on loopback, described in a
// Mac state folder of the stand-ins' own: a task that finds no usbmuxd link
// for it (transport 2; or the phone detached) goes through CoreDevice's
// tunnel, where services are the RSD table's.
struct DeviceTaskFacePhone {
    tolvane::testing::MacStandIns mac;
    DeviceTaskPhone device{withFace(mac)};

    const std::string& udid() const { return device.udid(); }
    tolvane::testing::VirtualIPhone& phone() { return device.phone; }

private:
    static tolvane::testing::VirtualIPhone::Options withFace(const tolvane::testing::MacStandIns& mac) {
        tolvane::testing::VirtualIPhone::Options options;
        options.network = mac.mac();
        return options;
    }
};

class DeviceTaskRun {
public:
    struct Event {
        int kind = 0;
        std::string text;
        std::vector<std::uint8_t> bytes;
        // The event's JSON; null when the text isn't JSON.
        nlohmann::json json() const { return nlohmann::json::parse(text, nullptr, false); }
    };

    // Starts the task; the start's result must be 0.
    DeviceTaskRun(const std::string& udid, const nlohmann::json& request) : DeviceTaskRun(udid, request.dump()) {}
    DeviceTaskRun(const std::string& udid, const std::string& request) : id_(nextId()) {
        started_ = tb_device_task(udid.c_str(), id_, request.c_str(), this, &DeviceTaskRun::record);
        EXPECT_EQ(started_, 0) << request;
    }
    // Waits for the final event so no callback reaches a dead object.
    ~DeviceTaskRun() {
        if (started_ == 0) waitForEnd(std::chrono::seconds(120));
    }
    DeviceTaskRun(const DeviceTaskRun&) = delete;
    DeviceTaskRun& operator=(const DeviceTaskRun&) = delete;

    std::uint64_t id() const { return id_; }
    int started() const { return started_; }

    // tb_device_task_cancel for this task: 1 when it was still running.
    int cancel() const { return tb_device_task_cancel(id_); }

    // The final event (finished or failed); fails the test when it doesn't
    // come within the deadline.
    Event waitForEnd(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        const bool ended = changed_.wait_for(lock, deadline, [&] { return ended_; });
        EXPECT_TRUE(ended) << "task " << id_ << " didn't end";
        return ended ? events_.back() : Event{};
    }
    // Waits until at least `count` progress events came (or the task ended).
    bool waitForProgress(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return progressCount() >= count || ended_; }) &&
               progressCount() >= count;
    }

    // Every event so far, in order.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The JSON of every progress event so far.
    std::vector<nlohmann::json> progress() const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> seen;
        for (const auto& event : events_)
            if (event.kind == TB_TASK_PROGRESS) seen.push_back(event.json());
        return seen;
    }

    // After the end: the failure's "error" text; empty for a success.
    std::string error() {
        Event end = waitForEnd();
        if (end.kind != TB_TASK_FAILED) return {};
        nlohmann::json failure = end.json();
        return failure.is_object() && failure.contains("error") && failure["error"].is_string()
                   ? failure["error"].get<std::string>()
                   : "<no error text: " + end.text + ">";
    }
    // After the end: the finished JSON; null (and a test failure) for a
    // failed task.
    nlohmann::json reply() {
        Event end = waitForEnd();
        EXPECT_EQ(end.kind, TB_TASK_FINISHED) << end.text;
        return end.kind == TB_TASK_FINISHED ? end.json() : nlohmann::json();
    }

private:
    static std::uint64_t nextId() {
        static std::atomic<std::uint64_t> next{std::uint64_t(1) << 40};
        return next++;
    }

    std::size_t progressCount() const {
        std::size_t count = 0;
        for (const auto& event : events_) count += event.kind == TB_TASK_PROGRESS;
        return count;
    }

    static void record(void* userData, std::uint64_t taskId, int kind, const char* text, const unsigned char* bytes,
                       std::uint64_t length) {
        auto* self = static_cast<DeviceTaskRun*>(userData);
        std::lock_guard lock(self->mutex_);
        EXPECT_EQ(taskId, self->id_);
        EXPECT_FALSE(self->ended_) << "an event after the final one: " << kind << " " << text;
        self->events_.push_back({kind, text ? text : "", std::vector<std::uint8_t>(bytes, bytes + length)});
        if (kind != TB_TASK_PROGRESS) self->ended_ = true;
        self->changed_.notify_all();
    }

    std::uint64_t id_;
    int started_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    bool ended_ = false;
};

}  // namespace tolvane::bridge::testing
