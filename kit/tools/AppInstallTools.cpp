// install_app and uninstall_app: putting an app file from this computer on a
// device through its app target, and removing an app through its engine.
#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "apps/AppTarget.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "tools/AgentHost.h"
#include "tools/AppLaunching.h"
#include "tools/ToolArguments.h"
#include "tools/ToolDevices.h"
#include "tools/ToolHandlers.h"
#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// The home folder of a user by name; none for an unknown user.
std::optional<std::string> installHomeOf(const std::string& user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

std::string requiredBundleID(const nlohmann::json& arguments) {
    auto bundleID = stringArgument("bundle_id", arguments);
    if (!bundleID || bundleID->empty()) throw TolvaneError("Missing required argument: bundle_id");
    return *bundleID;
}

std::string expandingTilde(const std::string& path) {
    if (!path.starts_with("~")) return path;
    const auto slash = path.find('/');
    const auto user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const auto rest = slash == std::string::npos ? std::string() : path.substr(slash);
    std::optional<std::string> home = user.empty() ? std::optional<std::string>(paths::home().string())
                                                   : installHomeOf(user);
    if (!home) return path;
    if (home->size() > 1 && home->ends_with("/") && rest.starts_with("/")) home->pop_back();
    return *home + rest;
}

std::vector<MCPContent> installApp(const nlohmann::json& arguments, const ToolContext& context) {
    auto resolved = deviceAndEngine(stringArgument("device", arguments), *context.host);
    const auto path = stringArgument("path", arguments);
    if (!path) throw TolvaneError("Missing required argument: path");
    const AppTarget target(resolved.first);
    const auto installed = target.install(expandingTilde(*path));
    resolved.second->appsChanged();
    return {MCPContent::makeText("Installed " + installed.value_or(*path) + ".")};
}

std::vector<MCPContent> uninstallApp(const nlohmann::json& arguments, const ToolContext& context) {
    const auto bundleID = requiredBundleID(arguments);
    auto resolved = deviceAndEngine(stringArgument("device", arguments), *context.host);
    resolved.second->uninstallApp(bundleID);
    return {MCPContent::makeText("Uninstalled " + bundleID + ".")};
}

}  // namespace tolvane::TolvaneTools
