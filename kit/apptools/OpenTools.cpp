// open_settings and open_url: bringing Settings (at a page or an app's own
// page) or a URL to the front of a device, each kind of device by the route
// it has, and telling the agent when the screen didn't change so it doesn't
// act on a page that never opened.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "apptools/AppLaunching.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "handoffs/LockedDeviceGuard.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::TolvaneTools {

namespace {

constexpr const char* openSettingsTool = "open_settings";
constexpr const char* openPhoneSettings = "com.apple.Preferences";
constexpr const char* openWatchSettings = "com.apple.NanoSettings";
constexpr const char* openTVSettings = "com.apple.TVSettings";
constexpr const char* openSimulatorAppsList = "settings-navigation://com.apple.Settings.Apps";
constexpr const char* openAndroidSettings = "android.settings.SETTINGS";
constexpr const char* openAndroidAppInfo = "android.settings.APPLICATION_DETAILS_SETTINGS";

// What open_settings is given.
struct OpenSettingsArguments {
    std::optional<std::string> device;
    std::optional<std::string> page;
    std::optional<std::string> app;
    static OpenSettingsArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("page", arguments), stringArgument("app", arguments)};
    }
};

// What open_url is given.
struct OpenURLArguments {
    std::optional<std::string> device;
    bool hasURL = false;  // `url` is there and not null, whatever its type
    std::optional<std::string> url;
    static OpenURLArguments read(const nlohmann::json& arguments) {
        const bool hasURL = arguments.is_object() && arguments.contains("url") && !arguments["url"].is_null();
        return {deviceArgument(arguments), hasURL, stringArgument("url", arguments)};
    }
};

std::vector<MCPContent> openAnswer(std::string text) { return {MCPContent::makeText(std::move(text))}; }

// A bundle identifier (a package name on Android): a "." and no blank.
bool openLooksLikeIdentifier(const std::string& app) {
    return app.find('.') != std::string::npos && app.find(' ') == std::string::npos;
}

// The bundle identifier of the app the agent named.
std::string openAppIdentity(const std::string& asked, DeviceEngine& engine) {
    return appIdentity(AppNameArguments{std::nullopt, asked}, engine);
}

// "Give page or app, not both", and the other refusals of this tool: plain
// sentences, nothing said about input.
[[noreturn]] void openRefuse(const std::string& text) { throw TolvaneError(text); }

// Opens a URL through the unlocking step and answers with the label.
std::vector<MCPContent> openLabelled(const std::string& url, const std::string& label, const DeviceRecord& device,
                                     DeviceEngine& engine, AgentHost& host) {
    const bool changed = unlockingIfLocked(openSettingsTool, std::optional<DeviceRecord>(device), host,
                                           [&] { return engine.openURL(url); });
    host.markAgentAction(device);
    if (changed) return openAnswer("Opened " + label + ".");
    std::string text = "Asked " + device.name + " to open " + label + " (" + url +
                       "), but its screen didn't change. Check with list_elements.";
    if (device.isSimulator())
        text += " A simulator's Settings has fewer pages than a device's (no Wi-Fi, Bluetooth, Cellular or Display & "
                "Brightness): this one may not be there.";
    return openAnswer(std::move(text));
}

// A simulator's Settings has no link to one app's page: the Apps list, and
// which row to tap there.
std::vector<MCPContent> openSimulatorAppPage(const std::string& bundleID, std::optional<std::string> name,
                                             const DeviceRecord& device, DeviceEngine& engine, AgentHost& host) {
    if (!name) {
        try {
            for (const auto& app : engine.listApps()) {
                if (app.bundleID == bundleID) {
                    name = app.name;
                    break;
                }
            }
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // The identifier stands in for the name.
        }
    }
    const bool changed = engine.openURL(openSimulatorAppsList);
    std::string text = changed ? "Opened Settings › Apps on " + device.name
                               : "Asked " + device.name +
                                     " to open Settings › Apps, but its screen didn't change (check with list_elements)";
    text += ": a simulator's Settings has no link to an app's own page. Tap \"" + name.value_or(bundleID) +
            "\" in the list (scroll_to finds it) for " + bundleID + "'s page.";
    host.markAgentAction(device);
    return openAnswer(std::move(text));
}

std::vector<MCPContent> openAndroidSettingsPage(const std::optional<std::string>& page,
                                                const std::optional<std::string>& app, DeviceEngine& engine) {
    const auto name = engine.device().name;
    if (page) {
        const auto& pages = androidSettingsPages();
        auto found = pages.find(*page);
        if (found == pages.end()) openRefuse("Unknown page");
        if (engine.openSystemSettings(found->second, std::nullopt)) return openAnswer("Opened Settings › " + *page + ".");
        return openAnswer("Asked " + name + " to open Settings › " + *page + " (" + found->second +
                          "), but its screen didn't change. Check with list_elements.");
    }
    if (app) {
        const auto package = openLooksLikeIdentifier(*app) ? *app : openAppIdentity(*app, engine);
        if (engine.openSystemSettings(openAndroidAppInfo, package))
            return openAnswer("Opened " + package + "'s App info in Settings.");
        return openAnswer("Asked " + name + " to open " + package +
                          "'s App info, but its screen didn't change. Check with list_elements.");
    }
    engine.openSystemSettings(openAndroidSettings, std::nullopt);
    return openAnswer("Opened Settings.");
}

}  // namespace

std::vector<MCPContent> openSettings(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = OpenSettingsArguments::read(json);
    const auto& page = arguments.page;
    auto app = arguments.app;
    if (app && app->empty()) app.reset();
    if (app && page) openRefuse("Give page or app, not both");

    auto& host = *context.host;
    auto resolved = deviceAndEngine(arguments.device, host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;

    if (device.isAndroid()) return openAndroidSettingsPage(page, app, engine);

    if (device.isTV() || device.isVision()) {
        if (!page && !app) {
            engine.launchApp(device.isTV() ? openTVSettings : openPhoneSettings);
            host.markAgentAction(device);
            return openAnswer("Opened Settings.");
        }
        openRefuse(device.name + " is an " + (device.isTV() ? "Apple TV" : "Apple Vision Pro") +
                   ": its Settings takes no links to a page or to an app's page. Call open_settings without page or "
                   "app, then " +
                   (device.isTV() ? "move the focus to the page (tap it) and select it" : "tap the page in its sidebar") +
                   ".");
    }

    if (device.isWatch()) {
        if (page || app)
            openRefuse(device.name +
                       " is an Apple Watch: its Settings has no links to a page or to an app's page. Call open_settings "
                       "without page or app, then scroll_to and tap_text the page.");
        unlockingIfLocked(openSettingsTool, std::optional<DeviceRecord>(device), host,
                          [&] { engine.launchApp(openWatchSettings); });
        host.markAgentAction(device);
        return openAnswer("Opened Settings.");
    }

    if (page) {
        const auto& pages = settingsPages();
        auto found = pages.find(*page);
        if (found == pages.end()) openRefuse("Unknown page");
        return openLabelled(found->second, "Settings › " + *page, device, engine, host);
    }
    if (app) {
        std::optional<std::string> name;
        std::string bundleID = *app;
        if (!openLooksLikeIdentifier(*app)) {
            bundleID = openAppIdentity(*app, engine);
            name = *app;
        }
        if (device.isSimulator()) return openSimulatorAppPage(bundleID, name, device, engine, host);
        return openLabelled("App-prefs:" + bundleID, bundleID + "'s page in Settings", device, engine, host);
    }
    unlockingIfLocked(openSettingsTool, std::optional<DeviceRecord>(device), host,
                      [&] { engine.launchApp(openPhoneSettings); });
    host.markAgentAction(device);
    return openAnswer("Opened Settings.");
}

namespace {

// Checked before any device is resolved: a call without a URL must not wake
// or unlock anything.
void requireURL(const OpenURLArguments& arguments) {
    if (!arguments.hasURL)
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments, "Give url: the URL or deep link to open.");
}

// No device opens a text without a scheme; a device asked to may take many
// seconds to say so. An empty text still goes to the engine.
void requireScheme(const std::string& url) {
    if (!url.empty() && !text::urlScheme(url))
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    "\"" + url + "\" isn't a URL: give it with its scheme, such as "
                                    "https://example.com/ or myapp://path.");
}

}  // namespace

bool openURLCheck(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = OpenURLArguments::read(json);
    requireURL(arguments);
    // The device as listed now, without starting anything: a device that
    // isn't there is the call's end whatever the user answers; one that
    // can't be told yet the call itself finds out.
    try {
        device(arguments.device, false, *context.host);
    } catch (const TolvaneError& error) {
        if (error.code() == ToolErrorCode::deviceNotFound) throw;
    }
    requireScheme(arguments.url.value_or(""));
    return true;
}

std::vector<MCPContent> openURL(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = OpenURLArguments::read(json);
    requireURL(arguments);
    const auto url = arguments.url.value_or("");

    auto& host = *context.host;
    auto resolved = deviceAndEngine(arguments.device, host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    requireScheme(url);
    const bool changed = unlockingIfLocked("open_url", std::optional<DeviceRecord>(device), host,
                                           [&] { return engine.openURL(url); });
    host.markAgentAction(device);
    if (changed) return openAnswer("Opened " + url + ".");
    return openAnswer("Asked " + device.name + " to open " + url +
                      ", but its screen didn't change. Take a screenshot to check; if it didn't open, call open_url "
                      "again.");
}

}  // namespace tolvane::TolvaneTools
