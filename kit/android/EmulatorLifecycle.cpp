#include "android/EmulatorLifecycle.h"

#include <utility>

#include "android/ADBServer.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"

namespace tolvane {

struct EmulatorLifecycle::State {
    PrepareSDK prepare;
    Repository repository;
    Locate locate;
};

EmulatorLifecycle::EmulatorLifecycle(PrepareSDK prepare, Repository repository, Locate locate)
    : state_(std::make_shared<State>(State{std::move(prepare), std::move(repository), std::move(locate)})) {}

bool EmulatorLifecycle::start(const std::string&) { throw TolvaneError("Starting emulators isn't built yet."); }

std::string EmulatorLifecycle::waitUntilBooted(const std::string&, double) {
    throw TolvaneError("Waiting for emulators isn't built yet.");
}

void EmulatorLifecycle::shutdown(const std::string&, const std::optional<std::string>&) {
    throw TolvaneError("Shutting emulators down isn't built yet.");
}

void EmulatorLifecycle::restartADB() {
    auto sdk = state_->locate();
    if (!sdk.adb) throw TolvaneError(AndroidSDK::missingMessage());
    ADB::restartServer(sdk);
}

bool EmulatorLifecycle::isWatching(const std::string&) const { return false; }

std::filesystem::path EmulatorLifecycle::logURL(const std::string& avd) {
    auto folder = paths::caches() / "Tolvane" / "Emulators";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder / (avd + ".log");
}

std::vector<std::string> EmulatorLifecycle::launchArguments(const std::string& avd,
                                                            const std::optional<std::string>& gpuMode) {
    std::vector<std::string> arguments{"-avd", avd, "-qt-hide-window"};
    if (!gpuMode || gpuMode->empty() || *gpuMode == "auto") {
        arguments.emplace_back("-gpu");
        arguments.emplace_back("host");
    }
    arguments.emplace_back("-grpc-use-token");
    return arguments;
}

std::map<std::string, std::string> EmulatorLifecycle::launchEnvironment(const std::string& emulator,
                                                                        std::map<std::string, std::string> base) {
    const auto root = std::filesystem::path(emulator).parent_path().parent_path().string();
    base["ANDROID_SDK_ROOT"] = root;
    base["ANDROID_HOME"] = root;
    return base;
}

std::optional<std::vector<ADBDevice>> ADB::devicesOffMainThread() {
    const auto server = ADBServer::current();
    Waiter<std::optional<std::vector<ADBDevice>>> answer;
    DispatchQueue::global().async([server, answer] {
        try {
            answer.resolve(ADB::listDevices(server));
        } catch (...) {
            answer.resolve(std::nullopt);
        }
    });
    return answer.waitThroughCancellation();
}

}  // namespace tolvane
