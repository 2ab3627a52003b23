// simctl's app commands: install, uninstall, launch, terminate, listapps,
// get_app_container and openurl.
#include <unistd.h>

#include <iostream>

#include <fmt/format.h>

#include "Commands.h"
#include "InstalledApps.h"
#include "OpenStepText.h"
#include "SimulatorHome.h"
#include "SystemLog.h"
#include "ToolExit.h"
#include "protocols/plist/PropertyList.h"

// Runs simctl's app commands on one simulated device. Each command checks its words, resolves the
// device word with bootedDevice, and then works through an InstalledApps made for that device.
// That object finds the installed apps and also keeps the record of which ones run. The record is
// apart from the processes themselves, so launch and terminate pair startApp and stopApp with a
// call to setRunning. Results go to standard output, and failures leave as thrown ToolExit values
// that carry the status and the message.
extern char** environ;

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

constexpr const char* childPrefix = "SIMCTL_CHILD_";

// Returned, not thrown, so that the throw stays visible in the caller. The one argument fills each
// {0} in the text.
ToolExit notInstalled(const std::string& bundleID) {
    ToolExit exit;
    exit.status = 4;
    exit.err = fmt::format(
        "An error was encountered processing the command (domain=FBSOpenApplicationServiceErrorDomain, code=4):\n"
        "The request to open \"{0}\" failed.\n"
        "Underlying error (domain=FBSOpenApplicationErrorDomain, code=4):\n"
        "\tThe operation couldn't be completed. Application info provider (FBSApplicationLibrary) returned nil for "
        "\"{0}\"\n"
        "\tApplication info provider (FBSApplicationLibrary) returned nil for \"{0}\"\n",
        bundleID);
    return exit;
}

// Serves two cases of simctlAppContainer: an app that isn't installed and a container kind it
// doesn't know.
ToolExit noSuchContainer() {
    return simctlError("NSPOSIXErrorDomain", 2, "No such file or directory");
}

std::string simctlFileURL(const fs::path& folder) {
    auto text = folder.string();
    return "file://" + text + (text.ends_with("/") ? "" : "/");
}

// An empty optional means that the launch named no file for that stream. simctlOpenURL passes both
// empty.
struct LaunchOptions {
    std::optional<fs::path> stdoutFile;
    std::optional<fs::path> stderrFile;
};

// Starts the app with the launch's arguments and the SIMCTL_CHILD_ variables
// of our environment, without the prefix, as the simulator does.
AppProcess launchApp(const SimulatorHome& home, const Device& device, InstalledApps& apps, const App& app,
                     const std::vector<std::string>& arguments, const LaunchOptions& options) {
    // These values are set first, so a SIMCTL_CHILD_ variable of the same name replaces one of
    // them: SIMCTL_CHILD_PATH=/x makes PATH "/x". Nothing else of our own environment is put in
    // the map.
    std::map<std::string, std::string> environment{
        {"HOME", app.dataContainer.string()},
        {"CFFIXED_USER_HOME", app.dataContainer.string()},
        {"TMPDIR", (app.dataContainer / "tmp").string() + "/"},
        {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
        {"SIMULATOR_UDID", device.udid},
        {"SIMULATOR_DEVICE_NAME", device.name},
        {"SIMULATOR_RUNTIME_VERSION", home.runtime(device.runtimeIdentifier)
                                          ? home.runtime(device.runtimeIdentifier)->value("version", std::string())
                                          : std::string()},
    };
    // The environ array ends with a null pointer, which stops the loop.
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos || !text.starts_with(childPrefix)) continue;
        // In "SIMCTL_CHILD_DEBUG=1" the prefix takes 13 characters and the equals sign is at 18,
        // so the name is the 5 characters "DEBUG" and the value is "1". The prefix holds no equals
        // sign, so the subtraction can't go below zero.
        auto name = text.substr(std::string_view(childPrefix).size(), equals - std::string_view(childPrefix).size());
        // An entry that is the bare prefix before the equals sign would give a variable without a
        // name, so it is dropped.
        if (!name.empty()) environment[std::string(name)] = std::string(text.substr(equals + 1));
    }
    auto process = startApp(app.executable, arguments, environment, app.dataContainer, options.stdoutFile,
                            options.stderrFile);
    // launch, terminate and openurl ask this record through running, so a process left out of it
    // would be started a second time and couldn't be terminated by them.
    apps.setRunning(app.bundleID, process);
    // The entry names this tool's own pid as the logging process; the app's pid appears only in
    // the message. It is written after startApp because it needs that pid.
    appendSystemLog(home.runtimeFolder(device.udid),
                    {"/usr/libexec/runningboardd", static_cast<long>(::getpid()), "Default", "com.apple.runningboard",
                     "process", fmt::format("[app<{}>:{}] Now running, launched by simctl", app.bundleID, process.pid)});
    return process;
}

}  // namespace

// Takes a Device rather than a word, so it makes no check that the device is booted. It stops the
// processes and doesn't touch their running records.
void stopAllApps(const SimulatorHome& home, const Device& device) {
    InstalledApps apps(home, device);
    for (const auto& [bundleID, process] : apps.allRunning()) stopApp(process);
}

void simctlInstall(SimulatorHome& home, const Words& words) {
    if (words.size() != 2) throw usageError("Usage: simctl install <device> <path>");
    auto device = home.bootedDevice(words[0]);
    InstalledApps apps(home, device);
    apps.install(words[1]);
}

void simctlUninstall(SimulatorHome& home, const Words& words) {
    if (words.size() != 2) throw usageError("Usage: simctl uninstall <device> <app bundle identifier>");
    auto device = home.bootedDevice(words[0]);
    InstalledApps apps(home, device);
    // The check comes before uninstall so that a system app is refused with nothing removed. An
    // unknown bundle identifier passes it and is left to uninstall.
    if (auto app = apps.find(words[1]); app && app->system) {
        throw simctlError("IXUserPresentableErrorDomain", 4,
                          fmt::format("Failed to uninstall the requested application\n{} is a system app.", words[1]));
    }
    apps.uninstall(words[1]);
}

void simctlLaunch(SimulatorHome& home, const Words& words) {
    bool terminateRunning = false;
    LaunchOptions options;
    std::size_t i = 0;
    // Options end at the first word without a leading dash, which is the device, so dashes after
    // it belong to the app. With "--stdout=/tmp/o booted com.example.app -v", i stops at 1, the
    // device is word 1, the identifier word 2, and "-v" goes to the app.
    for (; i < words.size() && words[i].starts_with("-"); ++i) {
        const auto& word = words[i];
        if (word == "--terminate-running-process") {
            terminateRunning = true;
        } else if (word.starts_with("--stdout=")) {
            // Both "--stdout=" and "--stderr=" are 9 characters long; the rest of the word is the
            // path.
            options.stdoutFile = word.substr(9);
        } else if (word.starts_with("--stderr=")) {
            options.stderrFile = word.substr(9);
        } else if (word != "-w" && word != "--wait-for-debugger") {
            throw usageError(fmt::format("Unknown option '{}'", word));
        }
    }
    // Two words must remain after the options. This also keeps begin() + i + 2 below from passing
    // the end; with no app arguments it equals the end.
    if (words.size() < i + 2) {
        throw usageError("Usage: simctl launch [-w] [--terminate-running-process] <device> <app bundle identifier> "
                         "[<argv 1> <argv 2> ...]");
    }
    auto device = home.bootedDevice(words[i]);
    const auto& bundleID = words[i + 1];
    InstalledApps apps(home, device);
    auto app = apps.find(bundleID);
    if (!app) throw notInstalled(bundleID);
    auto existing = apps.running(bundleID);
    if (existing && terminateRunning) {
        stopApp(*existing);
        apps.setRunning(bundleID, std::nullopt);
        // Without this reset the old process would still count as running, and its pid would be
        // recorded and printed instead of a new launch.
        existing.reset();
    }
    // An app that runs already is brought forward, not started again.
    auto process = existing ? *existing
                            : launchApp(home, device, apps, *app, Words(words.begin() + i + 2, words.end()), options);
    // launchApp records the process it starts, so only the running app is recorded here. The new
    // arguments, output files and SIMCTL_CHILD_ variables don't reach that app.
    if (existing) apps.setRunning(bundleID, process);
    std::cout << fmt::format("{}: {}\n", bundleID, process.pid);
}

void simctlTerminate(SimulatorHome& home, const Words& words) {
    if (words.size() != 2) throw usageError("Usage: simctl terminate <device> <app bundle identifier>");
    auto device = home.bootedDevice(words[0]);
    const auto& bundleID = words[1];
    InstalledApps apps(home, device);
    auto process = apps.running(bundleID);
    // Only the running record is asked, so an app that isn't installed gets the same error as one
    // that isn't running.
    if (!process) {
        throw ToolExit{
            164, "",
            fmt::format("An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, "
                        "code=164):\nUnable to terminate {0}: found nothing to terminate\nUnderlying error "
                        "(domain=NSPOSIXErrorDomain, code=3):\n\tThe request to terminate \"{0}\" failed. found "
                        "nothing to terminate\n\tfound nothing to terminate\n",
                        bundleID)};
    }
    stopApp(*process);
    // Clears the record once the process is stopped, so that the next launch starts the app afresh
    // instead of reporting the old pid.
    apps.setRunning(bundleID, std::nullopt);
}

void simctlListApps(SimulatorHome& home, const Words& words) {
    if (words.size() != 1) throw usageError("Usage: simctl listapps <device>");
    auto device = home.bootedDevice(words[0]);
    InstalledApps apps(home, device);
    std::vector<std::pair<std::string, PropertyList>> entries;
    for (const auto& app : apps.all()) {
        PlistDictionary entry;
        entry.set("ApplicationType", app.system ? "System" : "User");
        entry.set("Bundle", simctlFileURL(app.bundle));
        if (app.bundleContainer) entry.set("BundleContainer", simctlFileURL(*app.bundleContainer));
        // Only text values of the app's info are listed; numbers, booleans, arrays and
        // dictionaries are passed over.
        for (const auto& [key, value] : app.info.items()) {
            if (value.is_string()) entry.set(key, value.get<std::string>());
        }
        // Falls back to the bundle's file name without its extension, so "Maps.app" is listed as
        // "Maps".
        if (!entry.contains("CFBundleName")) entry.set("CFBundleName", app.bundle.stem().string());
        entry.set("DataContainer", simctlFileURL(app.dataContainer));
        entry.set("GroupContainers", PlistDictionary());
        entry.set("Path", app.bundle.string());
        entry.set("SBAppTags", PropertyList::Array());
        // Keys in the order the tool prints them.
        auto ordered = entry.entries();
        // Compares bytes, so capitals come before small letters: "Path" sorts ahead of "alpha".
        // The entry is then built again from the sorted pairs.
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        PlistDictionary sorted;
        for (auto& [key, value] : ordered) sorted.set(key, value);
        entries.emplace_back(app.bundleID, PropertyList(std::move(sorted)));
    }
    // Sorting by bundle identifier makes the output independent of the order in which apps.all()
    // gives the apps.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    PlistDictionary all;
    for (auto& [bundleID, entry] : entries) all.set(bundleID, entry);
    std::cout << openStepText(PropertyList(std::move(all)));
}

void simctlAppContainer(SimulatorHome& home, const Words& words) {
    if (words.size() < 2 || words.size() > 3) {
        throw usageError("Usage: simctl get_app_container <device> <app bundle identifier> [<container>]");
    }
    auto device = home.bootedDevice(words[0]);
    InstalledApps apps(home, device);
    auto app = apps.find(words[1]);
    if (!app) throw noSuchContainer();
    auto kind = words.size() == 3 ? words[2] : "app";
    if (kind == "app") {
        std::cout << app->bundle.string() << "\n";
    } else if (kind == "data") {
        std::cout << app->dataContainer.string() << "\n";
    } else {
        throw noSuchContainer();
    }
}

void simctlOpenURL(SimulatorHome& home, const Words& words) {
    if (words.size() != 2) throw usageError("Usage: simctl openurl <device> <URL>");
    auto device = home.bootedDevice(words[0]);
    const auto& url = words[1];
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    InstalledApps apps(home, device);
    std::optional<App> handler;
    if (!scheme.empty()) {
        for (const auto& app : apps.all()) {
            // Taken by value, so that lowering the case leaves the app's own list unchanged.
            for (auto s : app.urlSchemes) {
                for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // The first match in the order of apps.all() wins, since later ones find handler
                // already set.
                if (s == scheme && !handler) handler = app;
            }
        }
    }
    if (!handler) {
        throw simctlError("NSOSStatusErrorDomain", -10814, fmt::format("Simulator device failed to open {}.", url),
                          "The operation couldn't be completed. (OSStatus error -10814.)");
    }
    // A running app keeps its process and only receives the URL. Otherwise it is launched without
    // arguments or output files.
    if (!apps.running(handler->bundleID)) launchApp(home, device, apps, *handler, {}, {});
    apps.setOpenedURL(handler->bundleID, url);
    // Appended, one URL to a line, so earlier ones stay in the file.
    appendText(home.runtimeFolder(device.udid) / "opened-urls", url + "\n");
}

}  // namespace tolvane::standin
