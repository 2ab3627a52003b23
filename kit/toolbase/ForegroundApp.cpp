/*
 * Tells which app is in front by asking for its process path first and going by the reported name
 * second. With a name given, foregroundIdentity starts the app listing as a child task, fetches
 * the process path meanwhile, and answers Home Screen early where the path or its absence shows
 * it. Otherwise it matches the path against the app folders with installedApp, then the name with
 * bundlesNamed. Failures caught on the way become the reason in an AppIdentity or a result that
 * isn't cacheable.
 */
#include "toolbase/ForegroundApp.h"

#include <exception>

#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPErrorInfo.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHelpers.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::TolvaneTools {

namespace {

// The slash before the name makes the whole folder name count: "/MySpringBoard.app/" doesn't
// match.
bool isHomeScreenPath(const std::string& path) {
    return path.find("/SpringBoard.app/") != std::string::npos || path.find("/HeadBoard.app/") != std::string::npos;
}

// The bundle identifiers an app name can mean on this device: the installed
// apps of that name, else the short name of one of the platform's own apps.
std::vector<std::string> bundlesNamed(const std::string& name, const std::vector<DeviceCtl::AppInfo>& apps,
                                      const DeviceRecord& device, bool apple) {
    std::vector<std::string> bundles;
    for (const auto& app : DeviceName::apps(name, apps)) bundles.push_back(app.bundleID);
    // An installed app of that name wins over the alias. The alias isn't checked against the
    // listing, so it can name an app the listing doesn't hold.
    if (bundles.empty() && !device.isWatch() && !device.isTV()) {
        // An Android phone's "Settings" is not Apple's.
        if (auto alias = apple ? appAlias(name) : androidAppAlias(name)) bundles.push_back(*alias);
    }
    return bundles;
}

}  // namespace

std::optional<std::string> AppIdentity::note() const {
    if (bundleID) return std::nullopt;
    if (!candidates.empty()) {
        std::string joined;
        for (const auto& candidate : candidates) {
            if (!joined.empty()) joined += ", ";
            joined += candidate;
        }
        return "one of " + joined + " (installed apps of that name)";
    }
    // The "?" shows only for an identity with none of its three fields filled.
    return "not known (" + unknown.value_or("?") + ")";
}

std::optional<DeviceCtl::AppInfo> installedApp(const std::string& executablePath,
                                               const std::vector<DeviceCtl::AppInfo>& apps) {
    const DeviceCtl::AppInfo* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& app : apps) {
        if (!app.path || app.path->size() <= 1) continue;
        auto folder = *app.path;
        // Without the closing slash, "/Apps/Foo.app" would also be a prefix of
        // "/Apps/Foo.appex/Foo", a different folder.
        if (folder.back() != '/') folder += '/';
        if (executablePath.compare(0, folder.size(), folder) != 0) continue;
        if (folder.size() > bestLength) {
            best = &app;
            bestLength = folder.size();
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

ForegroundIdentification foregroundIdentity(const std::string& name, std::optional<std::int64_t> pid, bool apple,
                                            const std::shared_ptr<DeviceEngine>& engine) {
    // The app list can take a moment on real devices: ask for it first, so it
    // overlaps with the process look-up.
    Task<std::optional<InstalledApps>> listing;
    if (!name.empty()) {
        listing = Task<std::optional<InstalledApps>>::child(
            [engine, name] { return installedAppsIfNamed(name, *engine); }, "foreground app list");
    }

    std::optional<std::string> path;
    bool pathFailed = false;
    if (pid) {
        try {
            path = engine->processPath(*pid);
        } catch (...) {
            // Kept apart from a look-up that simply gave no path: the name may still identify the
            // app, but the answer isn't cacheable, so one failure doesn't stick to the process.
            pathFailed = true;
        }
    }

    // A missing path means the Home Screen only when the name is missing too; with a name, the
    // search goes on below.
    if (apple && ((path && isHomeScreenPath(*path)) || (!path && name.empty()))) {
        if (listing.valid()) {
            // The listing has no more use here; waiting after the cancel keeps the child from
            // outliving this call.
            listing.cancel();
            listing.wait();
        }
        return {ForegroundApp::springBoard(), !pathFailed};
    }

    InstalledApps installed;
    try {
        if (listing.valid()) {
            // A listing that gives none counts as no installed apps, which leaves the alias or the
            // path to answer.
            installed = listing.value().value_or(InstalledApps{});
        } else {
            // Reached without a name, when no listing was started: the path can still be matched
            // to an app's folder.
            installed.apps = engine->listApps();
        }
    } catch (...) {
        installed.error = std::current_exception();
    }
    // Holds a failure thrown just above as well as one the listing carried in its result.
    if (installed.error) {
        AppIdentity identity;
        identity.unknown = "couldn't list the installed apps: " + displayDescription(installed.error);
        return {ForegroundApp::app(std::move(identity)), false};
    }

    if (path) {
        if (auto app = installedApp(*path, installed.apps)) {
            AppIdentity identity;
            identity.bundleID = app->bundleID;
            return {ForegroundApp::app(std::move(identity)), true};
        }
    }

    auto bundles = bundlesNamed(name, installed.apps, engine->device(), apple);
    AppIdentity identity;
    if (bundles.size() == 1) {
        identity.bundleID = bundles.front();
    } else if (!bundles.empty()) {
        identity.candidates = std::move(bundles);
    } else if (path) {
        identity.unknown = "its process is " + *path;
    } else if (name.empty()) {
        identity.unknown = "the app has no name";
    } else {
        identity.unknown = "no installed app has that name";
    }
    return {ForegroundApp::app(std::move(identity)), !pathFailed};
}

}  // namespace tolvane::TolvaneTools
