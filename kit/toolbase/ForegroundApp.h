#pragma once
// Which app is in front of a device, told from the app name and the process
// that the screen reports: the Home Screen, one installed app, several apps
// of that name, or an app nobody could name (with the reason).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class DeviceEngine;
namespace DeviceCtl {
struct AppInfo;
}

namespace TolvaneTools {

struct AppIdentity {
    std::optional<std::string> bundleID;  // exactly one app was identified
    std::vector<std::string> candidates;  // several installed apps share the name
    std::optional<std::string> unknown;   // why the app was not identified

    // What to say about an app without a bundle identifier; none when it
    // has one.
    std::optional<std::string> note() const;

    bool operator==(const AppIdentity&) const = default;
};

struct ForegroundApp {
    enum class Kind {
        app,
        springBoard,  // the Home Screen of an iPhone, iPad or Apple TV
    };
    Kind kind = Kind::app;
    AppIdentity identity;  // meaningful for `app` only

    static ForegroundApp app(AppIdentity identity) { return {Kind::app, std::move(identity)}; }
    static ForegroundApp springBoard() { return {Kind::springBoard, {}}; }

    bool operator==(const ForegroundApp& other) const {
        return kind == other.kind && (kind == Kind::springBoard || identity == other.identity);
    }
};

struct ForegroundIdentification {
    ForegroundApp app;
    bool cacheable = false;  // whether the answer may be kept for the same process
};

// Identifies the app in front from the name the screen reports (may be
// empty) and its process id. `apple` is false for Android devices. Never
// throws: what can't be found out becomes the answer's reason.
ForegroundIdentification foregroundIdentity(const std::string& name, std::optional<std::int64_t> pid, bool apple,
                                            const std::shared_ptr<DeviceEngine>& engine);

// The app whose folder holds the executable path: among the apps with a
// path longer than one character, the longest folder that is a prefix of
// the path (the first of equally long ones), so an extension inside an app
// wins over the app.
std::optional<DeviceCtl::AppInfo> installedApp(const std::string& executablePath,
                                               const std::vector<DeviceCtl::AppInfo>& apps);

}  // namespace TolvaneTools
}  // namespace tolvane
