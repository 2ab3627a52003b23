#include "devicedata/DeviceTaskRunner.h"

#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "foundation/JsonMembers.h"
#include "foundation/Localization.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"

namespace tolvane {

namespace {

// The handlers of the tasks a runner started, by task id. Never destroyed:
// the bridge may deliver a task's last event at any time.
struct DeviceTaskRegistry {
    Protected<std::map<std::uint64_t, DeviceTaskHandler>> handlers;
};

DeviceTaskRegistry& processTaskRegistry() {
    static auto* registry = new DeviceTaskRegistry;
    return *registry;
}

// The bridge's event callback. No user data means the process's registry.
void deliverDeviceTaskEvent(void* userData, std::uint64_t id, int kind, const char* text,
                            const unsigned char* bytes, std::uint64_t count) {
    auto& registry = userData ? *static_cast<DeviceTaskRegistry*>(userData) : processTaskRegistry();
    DeviceTaskEvent event;
    if (bytes && count > 0) event.data.assign(bytes, bytes + count);
    if (text) {
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) event.object = std::move(parsed);
    }
    std::optional<DeviceTaskHandler> handler;
    if (kind == TB_TASK_PROGRESS) {
        event.kind = DeviceTaskEvent::Kind::progress;
        handler = registry.handlers.read([&](const auto& handlers) -> std::optional<DeviceTaskHandler> {
            const auto found = handlers.find(id);
            if (found == handlers.end()) return std::nullopt;
            return found->second;
        });
    } else {
        if (kind == TB_TASK_FINISHED) {
            event.kind = DeviceTaskEvent::Kind::done;
        } else {
            // Any other kind ends the task as a failure.
            event.kind = DeviceTaskEvent::Kind::failed;
            event.message = jsonmember::text(event.object, "error")
                                .value_or(Localization::lookup(LocalizedString("The device task failed")));
        }
        handler = registry.handlers.write([&](auto& handlers) -> std::optional<DeviceTaskHandler> {
            const auto found = handlers.find(id);
            if (found == handlers.end()) return std::nullopt;
            auto removed = std::move(found->second);
            handlers.erase(found);
            return removed;
        });
    }
    // Called outside the registry's lock; an event nobody waits for is dropped.
    if (handler && *handler) (*handler)(event);
}

DeviceTaskRunner runnerOver(DeviceTaskRegistry* registry, DeviceTaskRunner::StartFunction startTask,
                            DeviceTaskRunner::CancelFunction cancelTask) {
    DeviceTaskRunner runner;
    runner.start = [registry, startTask](const std::string& udid, std::uint64_t id, const std::string& request,
                                         DeviceTaskHandler handler) {
        auto& handlers = registry ? registry->handlers : processTaskRegistry().handlers;
        handlers.write([&](auto& map) { map[id] = std::move(handler); });
        if (startTask(udid.c_str(), id, request.c_str(), registry, deliverDeviceTaskEvent) == 0) return true;
        handlers.write([&](auto& map) { map.erase(id); });
        return false;
    };
    runner.cancel = [cancelTask](std::uint64_t id) { cancelTask(id); };
    return runner;
}

}  // namespace

std::exception_ptr DeviceTaskEvent::cancellation() {
    return std::make_exception_ptr(CancellationError(Localization::lookup(LocalizedString("Cancelled"))));
}

DeviceTaskRunner DeviceTaskRunner::live() { return runnerOver(nullptr, tb_device_task, tb_device_task_cancel); }

DeviceTaskRunner DeviceTaskRunner::overBridge(StartFunction startTask, CancelFunction cancelTask) {
    // Kept reachable for the life of the process, like the process's own.
    static auto* made = new Protected<std::vector<DeviceTaskRegistry*>>;
    auto* registry = new DeviceTaskRegistry;
    made->append(registry);
    return runnerOver(registry, startTask, cancelTask);
}

std::optional<std::chrono::system_clock::time_point> dateMember(const nlohmann::json& object, const char* key) {
    const auto seconds = jsonmember::real(object, key);
    // The clock counts nanoseconds in 64 bits: some 292 years either way.
    if (!seconds || !std::isfinite(*seconds) || std::abs(*seconds) > 9.0e9) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(*seconds)));
}

TransferProgress TransferProgress::fromJSON(const nlohmann::json& object) {
    TransferProgress progress;
    progress.files = jsonmember::whole(object, "files").value_or(0);
    progress.bytes = jsonmember::whole(object, "bytes").value_or(0);
    progress.path = jsonmember::text(object, "path").value_or("");
    return progress;
}

}  // namespace tolvane
