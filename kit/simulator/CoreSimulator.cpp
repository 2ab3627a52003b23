#include "simulator/CoreSimulator.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "private/SimPlatform.h"
#include "simulator/CoreSimulatorCalls.h"
#include "simulator/SimDevice.h"

namespace tolvane::CoreSimulator {

std::string resolveDeveloperFolder(const std::optional<std::string>& developerDir,
                                   const std::filesystem::path& link) {
    if (developerDir && !developerDir->empty()) return *developerDir;
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    if (!error && std::filesystem::exists(target, error) && !error) return target.string();
    return defaultDeveloperFolder;
}

const std::string& developerFolder() {
    static const std::string folder = [] {
        const char* value = std::getenv("DEVELOPER_DIR");
        return resolveDeveloperFolder(value ? std::optional<std::string>(value) : std::nullopt, xcodeSelectLink);
    }();
    return folder;
}

// The framework is loaded once per process, and a process has one platform.
// Tests install platforms of their own, one after another, each standing for
// a fresh process; so the flag is remembered together with the platform it
// was asked of and asked again only of a different platform. A program,
// which keeps its one platform for life, loads the framework exactly once.
bool isLoaded() {
    static std::mutex mutex;
    static std::weak_ptr<priv::SimulatorPlatform> askedOf;
    static bool loaded = false;
    auto platform = priv::simulatorPlatform();
    if (!platform) return false;
    std::lock_guard guard(mutex);
    if (askedOf.lock() != platform) {
        loaded = platform->loadFramework(frameworkPath);
        askedOf = platform;
    }
    return loaded;
}

DispatchQueue& queue() {
    // Never destroyed: work may still be submitted while the process exits.
    static auto* coreSimulatorQueue = new DispatchQueue("tolvane.coresimulator");
    return *coreSimulatorQueue;
}

void enqueue(std::function<void()> work) { queue().async(std::move(work)); }

std::shared_ptr<priv::DeviceSet> defaultDeviceSet() {
    auto platform = priv::simulatorPlatform();
    if (!platform || !platform->hasServiceContextClass())
        throw TolvaneError("This version of CoreSimulator isn't supported");
    std::optional<std::string> error;
    auto context = platform->sharedServiceContext(developerFolder(), &error);
    if (!context) throw TolvaneError(error ? *error : "No CoreSimulator service");
    error.reset();
    auto set = context->defaultDeviceSet(&error);
    if (!set) throw TolvaneError(error ? *error : "No simulator device set");
    return set;
}

std::shared_ptr<SimDevice> device(const std::string& udid) {
    if (!isLoaded()) throw TolvaneError("The iOS Simulator isn't installed (Xcode is needed)");
    auto set = catchingExceptions("open the simulator list", [] { return defaultDeviceSet(); });
    // A simulator is named by its UUID, in capitals or small letters alike.
    const auto wanted = Uuid::parse(udid);
    auto found = catchingExceptions("find the simulator", [&]() -> std::shared_ptr<SimDevice> {
        for (auto& each : set->devices())
            if (each && wanted && each->udid() == *wanted) return std::make_shared<SimDevice>(each);
        return nullptr;
    });
    if (!found) throw TolvaneError("No simulator " + udid);
    return found;
}

void DeviceWatch::unregister() { set_->unregisterNotificationHandler(token_); }

std::shared_ptr<DeviceWatch> watchDevices(std::function<void()> changed) {
    if (!isLoaded()) return nullptr;
    std::shared_ptr<priv::DeviceSet> set;
    try {
        set = catchingExceptions("open the simulator list", [] { return defaultDeviceSet(); });
    } catch (const std::exception&) {
        return nullptr;
    }
    auto notifications = std::make_shared<DispatchQueue>("tolvane.simulators.notifications");
    try {
        const auto token = catchingExceptions("watch simulators", [&] {
            return set->registerNotificationHandler(
                notifications, [changed = std::move(changed)](const priv::XpcValue& info) {
                    const auto* name = info["notification"].asString();
                    if (!name) return;
                    if (std::find(watchedNotifications.begin(), watchedNotifications.end(), *name) !=
                        watchedNotifications.end())
                        changed();
                });
        });
        return std::make_shared<DeviceWatch>(set, token);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace tolvane::CoreSimulator
