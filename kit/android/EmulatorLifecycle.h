#pragma once
// The system's one AndroidLifecycle: starts an AVD with the SDK's emulator
// and watches it for a few seconds, waits until adb says it has booted,
// shuts it down through its console and restarts the adb server. Copies
// share one map of the emulators this lifecycle launched and one cache of
// the SDK repository index, each behind its own lock.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/ADB.h"
#include "android/ADBDevice.h"
#include "android/AndroidLifecycle.h"

namespace tolvane {

class AndroidPackageInstalling;
struct AndroidRepository;

class EmulatorLifecycle final : public AndroidLifecycle {
public:
    // Fetches the SDK repository index; blocks, throws.
    using Repository = std::function<AndroidRepository()>;
    // Finds the Android tools; asked afresh by every start.
    using Locate = std::function<AndroidSDK()>;
    // Makes an SDK that lacks its platform tools or platforms folder ready
    // for the emulator, fetching the index only through the function it is
    // given. Blocks, throws. By default the SDK's own preparation with the
    // installer.
    using PrepareSDK = std::function<void(const AndroidSDK&, const std::function<AndroidRepository()>&)>;

    EmulatorLifecycle(std::shared_ptr<AndroidPackageInstalling> installer, Repository repository,
                      Locate locate = [] { return AndroidSDK::locate(); });
    // The same with the preparation given (tests, and builds without the
    // SDK installer).
    EmulatorLifecycle(PrepareSDK prepare, Repository repository, Locate locate);

    bool start(const std::string& avd) override;
    bool runsAsLaunched(const std::string& avd) const override;
    std::string waitUntilBooted(const std::string& avd, double timeout) override;
    void shutdown(const std::string& avd, const std::optional<std::string>& serial) override;
    void restartADB() override;

    // The repository index, fetched again only when none is cached or the
    // cached one is an hour old or older; a failed fetch keeps the cache.
    AndroidRepository cachedRepository() const;
    // Whether this lifecycle launched an emulator of the AVD and still
    // watches it.
    bool isWatching(const std::string& avd) const;

    // An emulator of the AVD runs: a discovery file names it, or its
    // folder's hardware-qemu.ini.lock names a live emulator process.
    static bool isRunning(const std::string& avd, const std::filesystem::path& avdHome);
    // The adb serial of the running emulator of the AVD; none while adb
    // lists none.
    static std::optional<std::string> runningSerial(const std::string& avd, const AndroidSDK& sdk);
    // Why adb doesn't list the running emulator of the AVD.
    static std::string notListedReason(const std::string& avd, const std::filesystem::path& avdHome);
    // "<avd>.log" in "Tolvane/Emulators" of the user's cache folder, which
    // is made when missing.
    static std::filesystem::path logURL(const std::string& avd);
    // The user text for an emulator that didn't start, from its log and,
    // where it is known, how its process ended (waitpid's status): one a
    // signal ended with no error line of its own was stopped from outside.
    static std::string failureMessage(const std::string& avd, const std::string& log,
                                      std::optional<int> ending = std::nullopt);
    // A log line without its "FATAL"/"ERROR" level and "|" or ":" after it.
    static std::string errorLine(std::string_view line);
    // "-avd", the AVD, "-qt-hide-window", ["-gpu", "host"], "-grpc-use-token".
    static std::vector<std::string> launchArguments(const std::string& avd, const std::optional<std::string>& gpuMode);
    // The base with ANDROID_SDK_ROOT and ANDROID_HOME set to the folder two
    // levels above the emulator executable.
    static std::map<std::string, std::string> launchEnvironment(const std::string& emulator,
                                                                std::map<std::string, std::string> base);

    struct State;

private:
    std::shared_ptr<State> state_;
};

namespace ADB {
// The adb server's device list (the server the environment names now),
// asked on the shared background queue while the caller waits. None when
// the server can't be reached or the request fails.
std::optional<std::vector<ADBDevice>> devicesOffMainThread();
}  // namespace ADB

}  // namespace tolvane
