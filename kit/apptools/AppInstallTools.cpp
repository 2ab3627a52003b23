// install_app and uninstall_app: putting an app file from this computer on a
// device through its app target, and removing an app through its engine.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "apps/AppTarget.h"
#include "apptools/AppHandlers.h"
#include "apptools/AppLaunching.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/HomeTilde.h"
#include "foundation/HostWords.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::TolvaneTools {

namespace {

// What install_app is given.
struct InstallAppArguments {
    std::optional<std::string> device;
    std::optional<std::string> path;  // the app file on this computer
    static InstallAppArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("path", arguments)};
    }
};

// What uninstall_app is given.
struct UninstallAppArguments {
    std::optional<std::string> device;
    std::optional<std::string> bundleID;
    static UninstallAppArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("bundle_id", arguments)};
    }
};

// What a device installs, in the words of install_app's description.
std::string installableKind(const DeviceRecord& device) {
    if (device.isAndroid()) return "an .apk";
    if (device.isSimulator()) return "an .app built for the simulator";
    return "an .ipa or an .app built for the device";
}

}  // namespace

std::string requiredBundleID(const std::optional<std::string>& bundleID) {
    if (!bundleID || bundleID->empty()) throw TolvaneError("Missing required argument: bundle_id");
    return *bundleID;
}

std::optional<bool> isInstalled(DeviceEngine& engine, const std::string& bundleID) {
    try {
        const auto apps = engine.listApps();
        return std::any_of(apps.begin(), apps.end(), [&](const auto& app) { return app.bundleID == bundleID; });
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<MCPContent> installApp(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = InstallAppArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const auto& path = arguments.path;
    if (!path) throw TolvaneError("Missing required argument: path");
    const auto expanded = tolvane::expandingTilde(*path, true);
    if (std::error_code error; !std::filesystem::exists(expanded, error))
        throw TolvaneError("No file or folder at " + expanded + ". install_app takes the path on " TOLVANE_THIS_COMPUTER
                           " of " + installableKind(resolved.first) + " (~ allowed).",
                           ToolErrorCode::invalidArguments, false);
    const AppTarget target(resolved.first);
    const auto installed = target.install(expanded);
    resolved.second->appsChanged();
    return {MCPContent::makeText("Installed " + installed.value_or(*path) + ".")};
}

std::vector<MCPContent> uninstallApp(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = UninstallAppArguments::read(json);
    const auto bundleID = requiredBundleID(arguments.bundleID);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    // A device's uninstall may succeed for an app it never had; only an app
    // its list holds counts as uninstalled.
    if (isInstalled(*resolved.second, bundleID) == false)
        return {MCPContent::makeText(bundleID + " isn't installed on " + resolved.first.name +
                                     "; nothing was uninstalled.")};
    resolved.second->uninstallApp(bundleID);
    return {MCPContent::makeText("Uninstalled " + bundleID + ".")};
}

}  // namespace tolvane::TolvaneTools
