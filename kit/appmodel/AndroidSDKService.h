#pragma once
// Google's Android SDK list and the platform tools (adb) installed from it.
// The list is read at most once an hour, one read at a time for every
// caller; a failed read keeps the last list. The install's progress is a
// fraction that never passes 1, and a failed install can be started again.
// Lives on the main thread; its blocking calls are made off it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appmodel/ModelProperty.h"
#include "foundation/Task.h"

namespace tolvane {

class AndroidPackageInstalling;
class Clock;
struct AndroidRepository;
struct AndroidSDK;

class AndroidSDKService {
public:
    // A platform-tools install's progress, and why it failed.
    struct ToolsInstall {
        double fraction = 0;
        std::optional<std::string> failure;
        // A fraction that is not a number equals nothing.
        bool operator==(const ToolsInstall& other) const {
            return fraction == other.fraction && failure == other.failure;
        }
    };

    // What the service needs from the rest of the app.
    struct Needs {
        // Whose time decides when the list is an hour old.
        std::shared_ptr<Clock> clock;
        // Told the name of a feature the user starts ("install_android_tools").
        std::function<void(const std::string&)> featureUsed;
        // Told once new platform tools are in place, on the calling thread.
        std::function<void()> toolsInstalled;
    };

    explicit AndroidSDKService(Needs needs);
    ~AndroidSDKService();
    AndroidSDKService(const AndroidSDKService&) = delete;
    AndroidSDKService& operator=(const AndroidSDKService&) = delete;

    // The last SDK repository list read, and why the last read failed.
    const ModelProperty<std::shared_ptr<const AndroidRepository>>& repository() const { return repository_; }
    const ModelProperty<std::optional<std::string>>& repositoryError() const { return repositoryError_; }
    const ModelProperty<std::optional<ToolsInstall>>& toolsInstall() const { return toolsInstall_; }

    // How the list is read; Google's list over the network by default.
    std::function<AndroidRepository()> fetchRepository;
    // Downloads and unpacks SDK packages; the app's downloader once the
    // model starts, when none was given.
    std::shared_ptr<AndroidPackageInstalling> toolsInstaller;
    // The Android SDK as this process finds it (its environment, the home
    // folder); replaced in tests.
    std::function<AndroidSDK()> locateSDK;
    // The SDK as locateSDK finds it, or as the process does without it.
    AndroidSDK sdk() const;

    // Reads the list at most once an hour, one read for every caller at a
    // time. Blocks: call it off the main thread. Never throws.
    void loadRepository();
    // Downloads and installs the newest platform tools into the SDK.
    // Blocks: call it off the main thread. Never throws.
    void installTools();

private:
    void setRepository(std::shared_ptr<const AndroidRepository> value);
    void setToolsInstall(std::optional<ToolsInstall> value);

    Needs needs_;
    // Held only here: the work that outlives a call touches the service on
    // the main thread only while it still holds.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    ModelProperty<std::shared_ptr<const AndroidRepository>> repository_;
    ModelProperty<std::optional<std::string>> repositoryError_;
    std::optional<std::chrono::system_clock::time_point> repositoryRead_;
    Task<> loading_;
    ModelProperty<std::optional<ToolsInstall>> toolsInstall_;
};

}  // namespace tolvane
