// Apps and processes of a simulator: launching (with the checks that the
// app really came to the front), ending, removing and listing apps, opening
// URLs, the processes and their paths, and the clipboard's text. The
// commands that change what the screen shows run inside the watched action.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "engine/LaunchCrash.h"
#include "engine/NoURLHandler.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorBackend.h"
#include "simulator/SimulatorTool.h"
#include "simulatorengine/SimulatorCommands.h"
#include "simulatorengine/SimulatorEngine.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

namespace {

// The Settings app, which alone opens Settings' own URL schemes.
constexpr const char* settingsApp = "com.apple.Preferences";

// Settings' own schemes, which only the Settings app opens.
bool opensInSettings(std::string_view url) {
    const auto scheme = text::urlScheme(url);
    return scheme && (*scheme == "prefs" || *scheme == "app-prefs" || *scheme == "settings-navigation");
}

// A TV's Home Screen in front: its element, or a process of its app.
bool isHomeScreen(const SimulatorAccessibility::Element& front, const std::optional<std::string>& path) {
    return front.label == "HeadBoard" || (path && path->find("/HeadBoard.app/") != std::string::npos);
}

}  // namespace

// ---- Launching ----------------------------------------------------------------------

// SpringBoard opens no app and no link behind its Lock Screen; only a lock
// state it reports for sure refuses, an unknown one lets the command go.
void SimulatorEngine::refuseWhileLocked() {
    if (isLocked() == true) throw DeviceLockedError(device_.name, "iOS");
}

void SimulatorEngine::launchApp(const std::string& bundleID) {
    launchApp(bundleID, {}, {}, true);
}

void SimulatorEngine::launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment) {
    launchApp(bundleID, arguments, environment, true);
}

void SimulatorEngine::launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment, bool relaunch) {
    refuseWhileLocked();
    const bool terminate = relaunch || !arguments.empty() || !environment.empty();
    // The app in front before, known only from a tree read since the last input.
    const auto formerFront = lock_.around([&]() -> std::optional<std::int64_t> {
        if (!accessibility_ || !(accessibility_->asOf > lastInput_) || accessibility_->nodes.empty())
            return std::nullopt;
        return accessibility_->nodes.front().pid;
    });
    // A process in front that runs now and that this launch may end: the
    // running copy of the app itself, when it is relaunched.
    const bool formerMayEnd = terminate && formerFront && SimulatorCommands::executablePath(*formerFront);
    std::optional<std::int64_t> pid;
    performWatched(false, 2, [&] {
        pid = Simctl::launch(device_.udid.text(), bundleID, arguments, environment, terminate);
    });
    if (!pid) return;
    if (platform_ == SimulatorPlatform::tvOS)
        checkTVLaunch(*pid, bundleID);
    else
        awaitFrontApp(*pid, formerFront, formerMayEnd, bundleID);
}

void SimulatorEngine::checkTVLaunch(std::int64_t pid, const std::string& bundleID) {
    double deadline = hostMediaTime() + 6;
    // Since when the app has been in front in every reading: a flag and a
    // time rather than an optional, which g++ 12 at -O2 wrongly warns may be
    // read unset.
    bool inFront = false;
    double seenSince = 0;
    bool broughtForward = false;
    while (hostMediaTime() < deadline && !this_task::isCancelled()) {
        std::optional<SimulatorAccessibility::Reading> reading;
        try {
            reading = backend_->readAccessibility(device_.udid.text());
        } catch (const CancellationError&) {
            return;
        } catch (const std::exception&) {
            // A reading that failed tells nothing either way.
        }
        if (reading && !reading->elements.empty() && reading->elements.front().label) {
            const auto& front = reading->elements.front();
            const double now = hostMediaTime();
            if (front.pid == pid) {
                if (!std::exchange(inFront, true)) seenSince = now;
                if (now - seenSince >= 1) return;
            } else {
                inFront = false;
                if (!broughtForward &&
                    isHomeScreen(front, front.pid ? processPath(*front.pid) : std::nullopt)) {
                    Log::info(tag() + " " + bundleID + " launched behind the Home Screen: bringing it to the front");
                    Simctl::launch(device_.udid.text(), bundleID, {}, {}, false);
                    broughtForward = true;
                    deadline = hostMediaTime() + 5;
                }
            }
        }
        sleep(0.3);
    }
}

void SimulatorEngine::awaitFrontApp(std::int64_t pid, std::optional<std::int64_t> formerFront, bool formerMayEnd,
                                    const std::string& bundleID) {
    const double started = hostMediaTime();
    // The app that was at the front before the launch, while it is still to
    // be told apart from the new one.
    bool watchingFormer = formerFront.has_value();
    const std::int64_t former = formerFront.value_or(0);
    while (hostMediaTime() < started + 10 && !this_task::isCancelled()) {
        std::optional<std::int64_t> front;
        try {
            const auto tree = readAccessibilityTree();
            if (tree.nodes.empty()) return;
            front = tree.nodes.front().pid;
        } catch (const std::exception&) {
            // The launch went through; a screen that can't be read ends the wait.
            return;
        }
        if (!front || *front == pid) return;
        if (watchingFormer && *front != former) {
            // The copy the launch ended (a relaunched app's) left the front
            // because it ended: that tells nothing of the new one, which
            // still has to come to the front or be found gone.
            if (!formerMayEnd || SimulatorCommands::executablePath(former)) return;
            watchingFormer = false;
        }
        // An app that crashed as it started never comes to the front: its
        // process, a process of this computer's, is gone.
        if (!SimulatorCommands::executablePath(pid)) throw launchCrashError(bundleID, device_);
        sleep(0.25);
    }
}

// ---- Ending, removing and listing apps -----------------------------------------------

void SimulatorEngine::terminateApp(const std::string& bundleID) {
    performWatched(false, 0.6, [&] { Simctl::terminate(device_.udid.text(), bundleID); });
}

void SimulatorEngine::uninstallApp(const std::string& bundleID) {
    performWatched(false, 0.6, [&] { Simctl::uninstall(device_.udid.text(), bundleID); });
}

std::vector<DeviceCtl::AppInfo> SimulatorEngine::listApps() {
    return Simctl::apps(device_.udid.text());
}

bool SimulatorEngine::openURL(const std::string& url) {
    refuseWhileLocked();
    return performWatched(false, 2, [&] {
        if (opensInSettings(url))
            openURLInApp(device_.udid.text(), settingsApp, url);
        else
            openWithSimctl(url);
    });
}

void SimulatorEngine::openWithSimctl(const std::string& url) {
    try {
        Simctl::openURL(device_.udid.text(), url);
    } catch (const Simctl::Failure& failure) {
        // OSStatus -10814 is the system's "no application found": no app
        // declares the URL's scheme.
        const auto scheme = text::urlScheme(url);
        if (!scheme || failure.output().find("code=-10814") == std::string::npos) throw;
        throw noURLHandlerError(failure.message(), device_.name, *scheme);
    }
}

// ---- Processes and the clipboard ------------------------------------------------------

std::optional<std::string> SimulatorEngine::processPath(std::int64_t pid) {
    const auto path = SimulatorCommands::executablePath(pid);
    if (!path) return std::nullopt;
    return text::fromBytesLossy(std::string_view(*path));
}

std::vector<DeviceProcess> SimulatorEngine::processes() {
    return SimulatorCommands::processes(device_.udid.text());
}

PasteboardContents SimulatorEngine::pasteboard() {
    requireClipboard();
    PasteboardContents contents;
    auto text = Simctl::pasteboard(device_.udid.text());
    if (!text.empty()) contents.text = std::move(text);
    return contents;
}

}  // namespace tolvane
