// The real-device engine's apps and processes: launching, ending and
// removing apps, opening URLs, the installed apps, processes and the apps'
// declared use of microphone and camera, each one request to the session.
#include <algorithm>
#include <cctype>

#include "devicedata/BridgeProcesses.h"
#include "engine/LaunchCrash.h"
#include "engine/NoURLHandler.h"
#include "engine/SensorUsage.h"
#include "foundation/Clock.h"
#include "foundation/JsonMembers.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "media/PictureGrid.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

namespace {

// How long each request may take on the device.
constexpr double launchTimeout = 30;
constexpr double terminateTimeout = 30;
constexpr double uninstallTimeout = 90;
constexpr double listAppsTimeout = 30;
constexpr double processTimeout = 8;
constexpr double privacyTimeout = 10;
constexpr double schemeHandlerTimeout = 10;
constexpr double processesTimeout = 15;
// How long a new picture may take after each kind of input.
constexpr double launchPicture = 2;
constexpr double endPicture = 0.6;

// The scheme of a URL text (text::urlScheme) that is whole: none for one
// with a blank or a control character in it.
std::optional<std::string> schemeOf(const std::string& url) {
    // A URL holds no blanks or control characters.
    for (const unsigned char c : url)
        if (c <= ' ' || c == 0x7f) return std::nullopt;
    return text::urlScheme(url);
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TolvaneError& error) {
        return error.localizedMessage();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

void NativeEngine::noteInputAgain() {
    state_->lock_.around([&] { state_->lastInput_ = hostMediaTime(); });
    state_->video_->noteInput();
}

void NativeEngine::whileUnlocked(const std::function<void()>& body) {
    if (isLocked().value_or(false)) throw DeviceLockedError(state_->device_.name, "iOS");
    try {
        body();
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        const auto failure = std::current_exception();
        if (isLocked().value_or(false)) throw DeviceLockedError(state_->device_.name, "iOS");
        std::rethrow_exception(failure);
    }
}

bool NativeEngine::changingPicture(double within, const std::function<void()>& operation) {
    settle();
    markInput();
    const double began = hostMediaTime();
    // What the screen showed before, so that a frame showing it again
    // isn't taken for a change.
    const auto before = state_->video_->pictureGrid();
    try {
        operation();
    } catch (...) {
        noteInputAgain();
        throw;
    }
    // The time-out counts from the operation's end, frames from its start:
    // an operation slower than the time-out (a device tool that fails
    // before the app it hands over to opens) would otherwise leave no time
    // for the change to show.
    const double took = hostMediaTime() - began;
    const bool changed = waitForPicture(began, within + took, before ? &*before : nullptr);
    noteInputAgain();
    return changed;
}

// ---- Launching ---------------------------------------------------------------------

void NativeEngine::launchApp(const std::string& bundleID) { launchApp(bundleID, {}, {}, true); }

void NativeEngine::launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment) {
    launchApp(bundleID, arguments, environment, true);
}

void NativeEngine::launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment, bool relaunch) {
    nlohmann::json body{{"op", "launch"},
                        {"bundle_id", bundleID},
                        {"terminate_existing", relaunch || !arguments.empty() || !environment.empty()}};
    if (!arguments.empty()) body["arguments"] = arguments;
    if (!environment.empty()) body["environment"] = environment;

    std::optional<std::int64_t> pid;
    whileUnlocked([&] {
        changingPicture(launchPicture, [&] { pid = jsonmember::whole(request(body, launchTimeout).json, "pid"); });
    });
    // An app that crashes on launch is gone by the time its picture would
    // have changed, though the launch itself went through.
    if (pid && !stillRuns(*pid)) throw launchCrashError(bundleID, state_->device_);
}

bool NativeEngine::stillRuns(std::int64_t pid) {
    try {
        // A process the device doesn't know answers an empty object.
        const auto reply = request({{"op", "process"}, {"pid", pid}}, processTimeout);
        return !(reply.json.is_object() && reply.json.empty());
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return true;  // a device that can't say hasn't said it crashed
    }
}

// ---- Ending and removing -----------------------------------------------------------

void NativeEngine::terminateApp(const std::string& bundleID) {
    const nlohmann::json body{{"op", "terminate"}, {"bundle_id", bundleID}};
    changingPicture(endPicture, [&] { request(body, terminateTimeout); });
}

void NativeEngine::uninstallApp(const std::string& bundleID) {
    const nlohmann::json body{{"op", "uninstall"}, {"bundle_id", bundleID}};
    changingPicture(endPicture, [&] { request(body, uninstallTimeout); });
}

// ---- URLs --------------------------------------------------------------------------

std::optional<std::string> NativeEngine::fallbackApp(const std::string& url) {
    const auto scheme = schemeOf(url);
    if (!scheme) return std::nullopt;
    if (*scheme == "http" || *scheme == "https") return "com.apple.mobilesafari";
    if (*scheme == "prefs" || *scheme == "app-prefs") return "com.apple.Preferences";
    return std::nullopt;
}

std::optional<NativeEngine::DeclaredScheme> NativeEngine::schemeHandler(const std::string& url) {
    const auto scheme = schemeOf(url);
    if (!scheme) return std::nullopt;
    try {
        const auto reply = request({{"op", "url_handler"}, {"scheme", *scheme}}, schemeHandlerTimeout);
        if (auto app = jsonmember::text(reply.json, "bundle_id")) return DeclaredScheme{std::move(app)};
        // The device looked through its apps and none declares the scheme.
        if (reply.json.is_object() && reply.json.contains("bundle_id") && reply.json["bundle_id"].is_null())
            return DeclaredScheme{};
        return std::nullopt;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::info(logPrefix() + "the device didn't say which app opens " + *scheme + ": links (" + error.what() + ")");
        return std::nullopt;
    }
}

bool NativeEngine::openURL(const std::string& url) {
    bool changed = false;
    whileUnlocked([&] {
        changed = changingPicture(launchPicture, [&] {
            try {
                state_->openURLWithDeviceCtl_(state_->device_.udid.text(), url);
                return;
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                const auto failure = std::current_exception();
                // Without the device control tool (as on this system) an
                // app's own scheme reaches the app that declares it.
                auto app = fallbackApp(url);
                std::optional<DeclaredScheme> declared;
                if (!app) {
                    declared = schemeHandler(url);
                    if (declared) app = declared->app;
                }
                if (!app && declared) {
                    // The device control tool's words for it vary; the
                    // device's own list of apps settles it.
                    throw noURLHandlerError("", state_->device_.name, *schemeOf(url));
                }
                if (!app) std::rethrow_exception(failure);
                Log::info(logPrefix() + "devicectl openURL failed (" + describe(failure) + "); handing it to " + *app);
                const nlohmann::json body{{"op", "launch"}, {"bundle_id", *app}, {"url", url}};
                request(body, launchTimeout);
            }
        });
    });
    return changed;
}

// ---- Listings ----------------------------------------------------------------------

std::vector<DeviceCtl::AppInfo> NativeEngine::listApps() {
    const auto reply = request({{"op", "list_apps"}}, listAppsTimeout);
    std::vector<DeviceCtl::AppInfo> apps;
    if (!reply.json.is_array()) return apps;
    for (const auto& entry : reply.json) {
        const auto bundleID = jsonmember::text(entry, "bundleIdentifier");
        if (!bundleID) continue;
        DeviceCtl::AppInfo app;
        app.bundleID = *bundleID;
        app.name = jsonmember::text(entry, "name").value_or(*bundleID);
        app.version = jsonmember::text(entry, "version");
        app.path = jsonmember::text(entry, "path");
        app.isRemovable = jsonmember::flag(entry, "isRemovable").value_or(true);
        app.isDeveloperApp = jsonmember::flag(entry, "isDeveloperApp").value_or(false);
        app.isFirstParty = jsonmember::flag(entry, "isFirstParty").value_or(false);
        apps.push_back(std::move(app));
    }
    std::stable_sort(apps.begin(), apps.end(), [](const DeviceCtl::AppInfo& a, const DeviceCtl::AppInfo& b) {
        return text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return apps;
}

std::optional<std::string> NativeEngine::processPath(std::int64_t pid) {
    const auto reply = request({{"op", "process"}, {"pid", pid}}, processTimeout);
    auto path = jsonmember::text(reply.json, "path");
    if (path && path->empty()) return std::nullopt;
    return path;
}

std::optional<std::map<std::string, SensorUsage>> NativeEngine::sensorUsage(const std::vector<std::string>& bundleIDs) {
    if (bundleIDs.empty()) return std::map<std::string, SensorUsage>{};
    const auto reply = request({{"op", "privacy_usage"}, {"bundle_ids", bundleIDs}}, privacyTimeout);
    return SensorUsage::usageTable(reply.json);
}

std::vector<DeviceProcess> NativeEngine::processes() {
    return processesFromBridgeReply(request({{"op", "processes"}}, processesTimeout).json);
}

}  // namespace tolvane
