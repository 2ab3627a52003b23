#pragma once
// A stand-in for the native bridge's device tasks, speaking its flat
// interface (tb_device_task's arguments, its callback's events): each task
// runs a script the test gives for its "op" on a thread of its own named
// "tolvane-files-<id>", and ends with exactly one finished or failed event,
// "cancelled" after a cancel. DeviceTaskRunner::overBridge puts the
// service's real runner machinery over it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicedata/DeviceTaskRunner.h"
#include "Deadlines.h"

namespace tolvane::testing {

class FakeDeviceTasks {
public:
    // One running task, as its script sees it.
    class Run {
    public:
        nlohmann::json request;
        std::string udid;
        std::uint64_t id = 0;

        void progress(const nlohmann::json& object);
        void finish(const nlohmann::json& answer = nlohmann::json::object(),
                    const std::vector<std::uint8_t>& bytes = {});
        void fail(const std::string& message);
        // Any event, as the bridge could send it: kind, JSON text (null
        // for none), bytes; for another task id too.
        void send(int kind, const char* json, const std::vector<std::uint8_t>& bytes = {});
        void sendFor(std::uint64_t otherID, int kind, const char* json);
        // Waits until the task is cancelled; false when it wasn't within
        // the limit.
        bool waitForCancel(std::chrono::milliseconds limit = std::chrono::seconds(30));
        bool ended() const { return ended_; }

    private:
        friend class FakeDeviceTasks;
        FakeDeviceTasks* owner_ = nullptr;
        void* userData_ = nullptr;
        tb_device_task_callback callback_ = nullptr;
        bool ended_ = false;
    };
    using Script = std::function<void(Run&)>;

    // Becomes the process's fake bridge until destroyed.
    FakeDeviceTasks();
    // Waits for every task thread.
    ~FakeDeviceTasks();

    // The script of an op; an op without one fails "unknown op <op>".
    void on(const std::string& op, Script script);
    // Devices the fake can't reach: tb_device_task answers non-zero.
    void refuse(const std::string& udid);

    // The runner over this fake's interface functions.
    DeviceTaskRunner runner();

    std::vector<nlohmann::json> requests() const;
    std::vector<std::uint64_t> cancels() const;
    // Waits until `count` tasks started / `count` cancels were asked.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool waitForCancels(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // The names the task threads ran under.
    std::vector<std::string> threadNames() const;

    // The interface functions.
    static int startTask(const char* udid, std::uint64_t id, const char* request, void* userData,
                         tb_device_task_callback callback);
    static std::int32_t cancelTask(std::uint64_t id);

private:
    int start(const char* udid, std::uint64_t id, const char* request, void* userData,
              tb_device_task_callback callback);
    void cancel(std::uint64_t id);
    bool isCancelled(std::uint64_t id) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Script> scripts_;
    std::set<std::string> refused_;
    std::vector<nlohmann::json> requests_;
    std::vector<std::uint64_t> cancels_;
    std::set<std::uint64_t> cancelled_;
    std::vector<std::string> threadNames_;
    std::vector<EndingThread> threads_;
};

}  // namespace tolvane::testing
