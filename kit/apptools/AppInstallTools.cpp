// install_app and uninstall_app: putting an app file from this computer on a
// device through its app target, and removing an app through its engine.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "apps/AppTarget.h"
#include "apptools/AppHandlers.h"
#include "apptools/AppLaunching.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/HomeTilde.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::TolvaneTools {

std::string requiredBundleID(const nlohmann::json& arguments) {
    auto bundleID = stringArgument("bundle_id", arguments);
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

std::vector<MCPContent> installApp(const nlohmann::json& arguments, const ToolContext& context) {
    auto resolved = deviceAndEngine(stringArgument("device", arguments), *context.host);
    const auto path = stringArgument("path", arguments);
    if (!path) throw TolvaneError("Missing required argument: path");
    const AppTarget target(resolved.first);
    const auto installed = target.install(tolvane::expandingTilde(*path, true));
    resolved.second->appsChanged();
    return {MCPContent::makeText("Installed " + installed.value_or(*path) + ".")};
}

std::vector<MCPContent> uninstallApp(const nlohmann::json& arguments, const ToolContext& context) {
    const auto bundleID = requiredBundleID(arguments);
    auto resolved = deviceAndEngine(stringArgument("device", arguments), *context.host);
    // A device's uninstall may succeed for an app it never had; only an app
    // its list holds counts as uninstalled.
    if (isInstalled(*resolved.second, bundleID) == false)
        return {MCPContent::makeText(bundleID + " isn't installed on " + resolved.first.name +
                                     "; nothing was uninstalled.")};
    resolved.second->uninstallApp(bundleID);
    return {MCPContent::makeText("Uninstalled " + bundleID + ".")};
}

}  // namespace tolvane::TolvaneTools
