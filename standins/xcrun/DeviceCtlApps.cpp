// devicectl's app commands (install, uninstall, launch, opening a URL, the
// app list) over
// the apps of the simulator --device names, answered in devicectl's JSON
// shapes, so the framework's real-device way of putting apps on a device
// runs here against a device whose apps the stand-in keeps; an install for
// a device on the Mac's USB goes to that device (UsbDeviceApps.h).
#include <cctype>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "DeviceCtlAnswers.h"
#include "InstalledApps.h"
#include "SimulatorHome.h"
#include "ToolExit.h"
#include "UsbDeviceApps.h"

namespace tolvane::standin {

namespace {

using nlohmann::json;

// The value of an option, and the words that are neither options nor their
// values (the command path comes first among them).
struct AppCommand {
    std::optional<std::string> device;
    bool terminateExisting = false;
    Words positional;
};

AppCommand parseAppCommand(const Words& words) {
    AppCommand c;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "--terminate-existing" || word == "--include-all-apps" || word == "--quiet" || word == "-q") {
            c.terminateExisting = c.terminateExisting || word == "--terminate-existing";
        } else if (word.starts_with("-") && word.size() > 1) {
            if (i + 1 >= words.size()) throw usageError(fmt::format("Error: Missing value for '{}'", word));
            if (word == "--device" || word == "-d") c.device = words[i + 1];
            ++i;
        } else {
            c.positional.push_back(word);
        }
    }
    return c;
}

std::string fileURL(const std::filesystem::path& folder) {
    auto text = folder.string();
    return "file://" + text + (text.ends_with("/") ? "" : "/");
}

// The words' standard output, kept apart from the JSON document.
template <class F>
std::string quietly(F&& body) {
    std::ostringstream captured;
    auto* former = std::cout.rdbuf(captured.rdbuf());
    try {
        body();
    } catch (...) {
        std::cout.rdbuf(former);
        throw;
    }
    std::cout.rdbuf(former);
    return captured.str();
}

json appEntry(const App& app) {
    auto text = [&](const char* key) { return app.info.value(key, std::string()); };
    auto name = text("CFBundleDisplayName");
    if (name.empty()) name = text("CFBundleName");
    if (name.empty()) name = app.bundle.stem().string();
    json entry{{"appClip", false},
               {"builtByDeveloper", !app.system},
               {"bundleIdentifier", app.bundleID},
               {"defaultApp", app.system},
               {"hidden", false},
               {"internalApp", false},
               {"name", name},
               {"removable", !app.system},
               {"url", fileURL(app.bundle)}};
    if (auto version = text("CFBundleShortVersionString"); !version.empty()) entry["version"] = version;
    if (auto build = text("CFBundleVersion"); !build.empty()) entry["bundleVersion"] = build;
    return entry;
}

// devicectl's refusal of a URL that no app on the device opens.
ToolExit noAppOpens(const Words& words, const std::string& deviceName, const std::string& url) {
    return devicectlFailure(words, 10814, fmt::format("No app on {} opens the URL {}.", deviceName, url));
}

}  // namespace

bool runDevicectlApps(SimulatorHome& home, const Words& words) {
    auto c = parseAppCommand(words);
    auto is = [&](std::initializer_list<const char*> path) {
        std::size_t i = 0;
        for (const char* p : path)
            if (i >= c.positional.size() || c.positional[i++] != p) return false;
        return true;
    };
    const bool install = is({"device", "install", "app"});
    const bool uninstall = is({"device", "uninstall", "app"});
    const bool launch = is({"device", "process", "launch"});
    const bool list = is({"device", "info", "apps"});
    const bool openURL = is({"device", "process", "openURL"});
    if (!install && !uninstall && !launch && !list && !openURL) return false;

    const Words rest(c.positional.begin() + 3, c.positional.end());
    if (!c.device) throw devicectlFailure(words, 1, "The --device option is required.");
    auto device = home.findDevice(*c.device);
    // A device on this Mac's USB, which usbmuxd knows, takes an install.
    if (!device && install && rest.size() == 1)
        if (const auto usb = findUsbDevice(*c.device)) {
            const auto installed = installOverUsb(*usb, rest[0], words);
            devicectlSuccess(words, {{"installedApplications",
                                      json::array({{{"bundleID", installed.bundleID},
                                                    {"installationURL", installed.installationURL},
                                                    {"launchServicesIdentifier", "unknown"}}})}});
            return true;
        }
    // A URL on a device on USB: the device's own list of apps says whether
    // any opens its scheme. One that none opens is refused as on any
    // device; the opening itself, and a launch, take CoreDevice's tunnel,
    // which this stand-in doesn't make: it says so of the device it found.
    if (!device && (openURL || launch) && rest.size() == 1)
        if (const auto usb = findUsbDevice(*c.device)) {
            const auto colon = rest[0].find(':');
            std::string scheme = colon == std::string::npos ? "" : rest[0].substr(0, colon);
            for (auto& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string name;
            if (openURL && !scheme.empty()) {
                const auto opener = schemeOpenerOverUsb(*usb, scheme, words);
                if (!opener.app) throw noAppOpens(words, opener.deviceName, rest[0]);
                name = opener.deviceName;
            } else {
                name = deviceNameOverUsb(*usb);
            }
            throw devicectlFailure(words, 1,
                                   fmt::format("Failed to {} on {}: it is connected over USB, but its app service "
                                               "takes CoreDevice's tunnel, which isn't available on this computer.",
                                               openURL ? "open the URL" : "launch the app", name));
        }
    if (!device) throw devicectlFailure(words, 1000, "The specified device was not found.");
    if (!device->booted()) throw devicectlFailure(words, 1002, fmt::format("The device {} isn't connected.", device->name));
    InstalledApps apps(home, *device);

    if (list) {
        json entries = json::array();
        for (const auto& app : apps.all()) entries.push_back(appEntry(app));
        devicectlSuccess(words, {{"apps", entries}, {"defaultAppsIncluded", true}, {"internalAppsIncluded", false}});
    } else if (rest.size() != 1) {
        throw usageError("Error: Missing expected argument");
    } else if (install) {
        const auto bundleID = apps.install(rest[0]);
        const auto app = apps.find(bundleID);
        devicectlSuccess(words, {{"installedApplications",
                                  json::array({{{"bundleID", bundleID},
                                                {"installationURL", app ? fileURL(app->bundle) : std::string()},
                                                {"launchServicesIdentifier", "unknown"}}})}});
    } else if (openURL) {
        // The app that declares the URL's scheme opens it, as the device's
        // own opening does; a scheme no app declares opens nothing.
        try {
            quietly([&] { simctlOpenURL(home, {device->udid, rest[0]}); });
        } catch (const ToolExit&) {
            throw noAppOpens(words, device->name, rest[0]);
        }
        devicectlSuccess(words, json::object());
    } else if (uninstall) {
        if (!apps.find(rest[0]))
            throw devicectlFailure(words, 10002, fmt::format("The app {} isn't installed.", rest[0]));
        apps.uninstall(rest[0]);
        devicectlSuccess(words, {{"uninstalledApplications", json::array({{{"bundleID", rest[0]}}})}});
    } else {
        if (!apps.find(rest[0]))
            throw devicectlFailure(words, 10002, fmt::format("The app {} isn't installed.", rest[0]));
        Words launchWords;
        if (c.terminateExisting) launchWords.push_back("--terminate-running-process");
        launchWords.insert(launchWords.end(), {device->udid, rest[0]});
        quietly([&] { simctlLaunch(home, launchWords); });
        const auto process = apps.running(rest[0]);
        devicectlSuccess(words, {{"process", {{"processIdentifier", process ? process->pid : 0}}}});
    }
    return true;
}

}  // namespace tolvane::standin
