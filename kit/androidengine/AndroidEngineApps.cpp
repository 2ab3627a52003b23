// Launching, ending, opening and removing apps, and the watch for the screen
// change that such a command brings.
#include "androidengine/AndroidEngine.h"

#include <algorithm>

#include <fmt/format.h>

#include "android/ADB.h"
#include "android/AndroidLauncher.h"
#include "engine/NoURLHandler.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

namespace {

constexpr double startTimeout = 30;
constexpr double forceStopTimeout = 15;
constexpr double appLocaleTimeout = 15;
constexpr double uninstallTimeout = 90;
constexpr double packagePathTimeout = 15;

// The screen watch looks at the picture this often.
constexpr auto pollInterval = std::chrono::milliseconds(50);

// The first line of an am start answer that begins with "Error". A phone
// that reports the error with a failing status has it in the failure's
// output instead.
std::optional<std::string> errorLine(const std::string& output) {
    // Only the start of a piece counts, and the first match wins. "Starting: Intent { ... }"
    // followed by "Error: Activity not started" gives the second line, while a line with "Error"
    // further in is passed over.
    for (auto piece : text::nonEmptyPieces(output, '\n'))
        if (piece.starts_with("Error")) return std::string(piece);
    return std::nullopt;
}

// Runs an am start line: its answer's error line, or none when it started.
std::optional<std::string> startError(const std::string& serial, const std::string& line, const AndroidSDK& sdk) {
    try {
        return errorLine(ADB::shell(serial, line, sdk, startTimeout));
    } catch (const ADB::Failure& failure) {
        // A failure without an error line is some other trouble, such as a lost connection, and
        // goes on unchanged. Callers word their own message only for a line returned here.
        if (auto error = errorLine(failure.output())) return error;
        throw;
    }
}

}  // namespace

// ---- Checks of what agents pass ---------------------------------------------------------

void AndroidEngine::requirePackageName(const std::string& name) {
    // The shell lines in this file append package names without quotes, so each method that builds
    // one calls this check first.
    AndroidLauncher::requirePackageName(name);
}

// Picks out the two language switches with their values and keeps everything else in `others`.
// {"-AppleLanguages", "(de)", "-AppleLocale", "fr_FR", "-x"} gives the locale "de" and the others
// {"-x"}.
AndroidEngine::LaunchArguments AndroidEngine::splitLaunchArguments(const std::vector<std::string>& arguments) {
    std::optional<std::string> language;
    std::optional<std::string> locale;
    LaunchArguments split;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const auto& argument = arguments[at];
        // A switch in last place has no value. It then falls through to `others`, which
        // launchLocale refuses.
        const bool hasValue = at + 1 < arguments.size();
        if (argument == "-AppleLanguages" && hasValue) {
            std::string value = arguments[++at];
            // Strips parentheses at both ends only, so "(de-DE)" becomes "de-DE". A value with
            // nothing else in it finds no first character and becomes an empty string, because
            // substr would throw on npos.
            const auto first = value.find_first_not_of("()");
            const auto last = value.find_last_not_of("()");
            language = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        } else if (argument == "-AppleLocale" && hasValue) {
            std::string value = arguments[++at];
            // Android's language tags are written with hyphens: "pt_BR" becomes "pt-BR".
            std::replace(value.begin(), value.end(), '_', '-');
            locale = std::move(value);
        } else {
            split.others.push_back(argument);
        }
    }
    // The language wins over the locale whichever came first. If a switch is repeated, its last
    // value counts.
    split.locale = language ? language : locale;
    return split;
}

// Checks the arguments without touching the device, so it can run before any command. No value
// means that the caller named no language.
std::optional<std::string> AndroidEngine::launchLocale(const std::vector<std::string>& arguments,
                                                       const std::map<std::string, std::string>& environment) {
    if (!environment.empty()) throw TolvaneError("Android apps take no environment variables at launch");
    auto split = splitLaunchArguments(arguments);
    if (!split.others.empty())
        throw TolvaneError(
            "Android apps take no launch arguments; language and locale work (they set the app's own language)");
    return split.locale;
}

// ---- Launching and ending ------------------------------------------------------------------

void AndroidEngine::launchApp(const std::string& bundleID) {
    launchApp(bundleID, {}, {});
}

void AndroidEngine::launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment) {
    requirePackageName(bundleID);
    const auto locale = launchLocale(arguments, environment);
    // The lock state can be unknown. Only a definite true refuses the launch; no value lets it go
    // on.
    if (isLocked() == true) throw DeviceLockedError(device_.name, "Android");
    // Set before the start, so that the app comes up in this language. Without a locale nothing is
    // sent, and the device keeps whatever it holds for the app.
    if (locale)
        ADB::shell(serial_, "cmd locale set-app-locales " + bundleID + " --locales " + ADB::quote(*locale), sdk_,
                   appLocaleTimeout);
    watchingScreen(2.0, [&] { launchPackage(bundleID); });
}

void AndroidEngine::launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment, bool relaunch) {
    // Runs the checks of the plain launch ahead of the force-stop, so a refused relaunch leaves
    // the running app alone. The locale found here is dropped, since the plain launch below works
    // it out again.
    if (relaunch) {
        requirePackageName(bundleID);
        launchLocale(arguments, environment);
        if (isLocked() == true) throw DeviceLockedError(device_.name, "Android");
        ADB::shell(serial_, "am force-stop " + bundleID, sdk_, forceStopTimeout);
    }
    launchApp(bundleID, arguments, environment);
}

void AndroidEngine::launchPackage(const std::string& package) {
    AndroidLauncher::startLauncherActivity(package, device_.name, serial_, sdk_);
}

void AndroidEngine::terminateApp(const std::string& bundleID) {
    requirePackageName(bundleID);
    watchingScreen(0.6, [&] { ADB::shell(serial_, "am force-stop " + bundleID, sdk_, forceStopTimeout); });
}

// ---- Links and settings screens ------------------------------------------------------------

bool AndroidEngine::openURL(const std::string& url) {
    if (isLocked() == true) throw DeviceLockedError(device_.name, "Android");
    // The result tells whether a new picture came after the command. An error line throws out of
    // the watch instead.
    return watchingScreen(2.0, [&] {
        // Links often contain "&", which the phone's shell would take as the end of the command if
        // the link weren't quoted.
        if (auto line = startError(serial_, "am start -a android.intent.action.VIEW -d " + ADB::quote(url), sdk_))
            throw TolvaneError(device_.name + " has no app for " + url + " (" + *line + "). " + noURLHandlerStep,
                               ToolErrorCode::notFound, false);
    });
}

bool AndroidEngine::openSystemSettings(const std::string& action, const std::optional<std::string>& package) {
    if (package) requirePackageName(*package);
    std::string line = "am start -f 0x10008000 -a " + ADB::quote(action);
    if (package) line += " -d package:" + *package;
    return watchingScreen(2.0, [&] {
        if (auto error = startError(serial_, line, sdk_))
            throw TolvaneError(device_.name + " has no such settings screen (" + *error + ")");
    });
}

// ---- Removing apps and the app list ---------------------------------------------------------

std::string AndroidEngine::writtenOut(const std::string& message, const std::string& output) {
    // Writes the text as one quoted literal, so an answer of several lines stays on a single line
    // of the error message.
    auto literal = [](const std::string& text) {
        std::string written = "\"";
        for (const unsigned char c : text) {
            switch (c) {
                case '"': written += "\\\""; break;
                case '\'': written += "\\'"; break;
                case '\\': written += "\\\\"; break;
                case '\t': written += "\\t"; break;
                case '\n': written += "\\n"; break;
                case '\r': written += "\\r"; break;
                default:
                    if (c < 0x20 || c == 0x7f) written += fmt::format("\\u{{{:X}}}", c);
                    else written += char(c);
            }
        }
        return written + "\"";
    };
    return "Failure(message: " + literal(message) + ", output: " + literal(output) + ")";
}

void AndroidEngine::uninstallApp(const std::string& bundleID) {
    requirePackageName(bundleID);
    watchingScreen(0.6, [&] {
        std::string answer;
        try {
            answer = ADB::shell(serial_, "pm uninstall " + bundleID, sdk_, uninstallTimeout);
        } catch (const ADB::Failure& failure) {
            // A failed command isn't the verdict yet: its text becomes the answer, and the same
            // test for "Success" below decides both cases.
            answer = writtenOut(failure.message(), failure.output());
        }
        // Leaves only the lambda. The screen watch still runs, and then the app list is dropped.
        if (answer.find("Success") != std::string::npos) return;
        std::string path;
        try {
            // Asks whether the package exists, to choose between two errors: a path means that the
            // phone refused to remove it, and an empty one that there is no such app. A failing
            // query leaves the path empty.
            path = ADB::shell(serial_, "pm path " + bundleID, sdk_, packagePathTimeout);
        } catch (const TolvaneError&) {
        }
        if (path.find("package:") != std::string::npos)
            throw TolvaneError::localized(LocalizedString("Couldn't uninstall %@: %@", {bundleID, text::trimmed(answer)}));
        throw TolvaneError("No app " + bundleID + " on " + device_.name + ". Call list_apps for the installed apps.");
    });
    // Reached only after a successful uninstall, because both errors above throw out of the watch.
    appsChanged();
}

void AndroidEngine::appsChanged() {
    // Both fields change under one hold of the lock, so a reader holding it never sees the list
    // gone with the old generation.
    lock_.around([&] {
        apps_.reset();
        ++appsGeneration_;
    });
}

// ---- Watching the screen ----------------------------------------------------------------------

bool AndroidEngine::watchingScreen(double settle, const std::function<void()>& command) {
    // The same wait as before any reading: the picture settled after the
    // last input.
    this->settle();
    noteInput();
    // Taken before the command runs, so a frame that arrives while the command is still busy
    // counts as a change.
    const double actionTime = hostMediaTime();
    command();
    const double deadline = actionTime + settle + 2;
    bool changed = false;
    while (hostMediaTime() < deadline) {
        const double lastFrame = video_->lastFrame();
        const double now = hostMediaTime();
        changed = lastFrame > actionTime;
        // After a change the watch ends once no frame has come for 0.3; without one it ends after
        // `settle`. With a settle of 0.6, a single frame at 0.4 ends it at about 0.7. A picture
        // that keeps moving runs to the deadline, 2.6.
        if (changed ? now - lastFrame >= 0.3 : now - actionTime >= settle) break;
        // The waits run to their limits even for a cancelled caller, so the
        // input marks after them stay right.
        this_task::sleepThroughCancellation(pollInterval);
    }
    // A command that outlasts the deadline skips the loop altogether, and a frame may also come
    // during the last sleep, so the change is looked up once more.
    if (hostMediaTime() >= deadline) changed = video_->lastFrame() > actionTime;
    noteInput();
    return changed;
}

}  // namespace tolvane
