// list_apps and launch_app: the installed apps, and starting one by bundle
// identifier or by the name the user sees, with options for one launch.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "apptools/AppLaunching.h"
#include "clirecords/CLIAppRecords.h"
#include "clirecords/CLIRecords.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "engine/MirroredSensors.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "handoffs/LockedDeviceGuard.h"
#include "mcp/MCPCall.h"
#include "screentools/ScreenAfter.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::TolvaneTools {

namespace {

// Candidates named in the no-app sentence, at most.
constexpr std::size_t launchCandidateLimit = 8;
// A launch, the engine's checks that the app came to the front included,
// takes a few seconds on every kind of device; one past this took far longer.
constexpr auto slowLaunch = std::chrono::seconds(15);

bool isLanguageCode(const std::string& code) {
    static const text::Regex pattern("^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})*$");
    return pattern.search(code);
}

std::optional<std::string> nonEmptyText(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// The argument `name` as the call gives it, of whatever type; none when it
// isn't there.
std::optional<nlohmann::json> rawArgument(const char* name, const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end()) return std::nullopt;
    return *found;
}

// What launch_app is given.
struct LaunchArguments {
    std::optional<std::string> device;
    AppNameArguments app;
    std::optional<std::string> language;
    std::optional<std::string> locale;
    std::optional<nlohmann::json> processArguments;  // `arguments`, as given: launchOptions checks it
    std::optional<nlohmann::json> environment;       // as given: launchOptions checks it
    bool relaunch = false;
    ScreenAfterArgument then;
    static LaunchArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments),
                AppNameArguments::read(arguments),
                stringArgument("language", arguments),
                stringArgument("locale", arguments),
                rawArgument("arguments", arguments),
                rawArgument("environment", arguments),
                boolArgument("relaunch", arguments).value_or(false),
                ScreenAfterArgument::read(arguments)};
    }
};

TolvaneError noAppError(const std::string& asked, const std::string& deviceName,
                        const std::vector<DeviceCtl::AppInfo>& candidates) {
    std::string suffix = "Call list_apps for the installed apps.";
    if (!candidates.empty()) {
        std::vector<std::string> named;
        for (std::size_t i = 0; i < candidates.size() && i < launchCandidateLimit; ++i)
            named.push_back(text::escapedForDisplay(candidates[i].name + " (" + candidates[i].bundleID + ")"));
        suffix = fmt::format("It could be: {}.", fmt::join(named, ", "));
    }
    return TolvaneError("No app named \"" + asked + "\" on " + deviceName + ". " + suffix);
}

// A failed launch of an app the device doesn't have, with what to do next:
// the simulator and the iPhone only say that opening it failed. The Android
// engine's own refusal already points at list_apps.
TolvaneError withListAppsStep(const TolvaneError& failure, const std::string& bundleID, const DeviceRecord& device,
                              DeviceEngine& engine) {
    if (device.isAndroid() || isInstalled(engine, bundleID) != false) return failure;
    const auto missing = " " + text::escapedForDisplay(bundleID) + " isn't installed on " + device.name +
                         ". Call list_apps for the installed apps.";
    return TolvaneError(AgentText(failure.message() + missing, failure.localizedMessage() + missing),
                        failure.code(), failure.inputSent());
}

// The app in a listing that the asked name (and its key) stands for.
std::string matchInList(const std::string& asked, const std::string& key, const std::vector<DeviceCtl::AppInfo>& apps,
                        const std::string& deviceName) {
    if (const auto named = DeviceName::apps(asked, apps); !named.empty()) return named.front().bundleID;
    for (const auto& app : apps)
        if (text::lowercased(app.bundleID) == key) return app.bundleID;
    std::vector<DeviceCtl::AppInfo> candidates;
    for (const auto& app : apps)
        if (appAliasKey(app.name).find(key) != std::string::npos) candidates.push_back(app);
    if (candidates.size() == 1) return candidates.front().bundleID;
    throw noAppError(asked, deviceName, candidates);
}

// Throws the argument's refusal for a language or locale that is no code,
// arguments that aren't texts, or an environment entry that isn't a name and
// a text.
LaunchOptions launchOptions(const LaunchArguments& arguments) {
    LaunchOptions options;
    if (const auto language = nonEmptyText(arguments.language)) {
        if (!isLanguageCode(*language))
            throw TolvaneError("language must be a language code such as fr, pt-BR or zh-Hans");
        options.arguments.insert(options.arguments.end(), {"-AppleLanguages", "(" + *language + ")"});
    }
    if (const auto locale = nonEmptyText(arguments.locale)) {
        if (!isLanguageCode(*locale)) throw TolvaneError("locale must be a locale identifier such as fr_FR or en_GB");
        options.arguments.insert(options.arguments.end(), {"-AppleLocale", *locale});
    }
    if (arguments.processArguments) {
        const auto& list = *arguments.processArguments;
        const bool texts = list.is_array() && std::all_of(list.begin(), list.end(), [](const nlohmann::json& item) {
                               return item.is_string();
                           });
        if (!texts) throw TolvaneError("arguments must be a list of strings");
        for (const auto& item : list) options.arguments.push_back(item.get<std::string>());
    }
    if (arguments.environment) {
        const auto& environment = *arguments.environment;
        if (!environment.is_object()) throw TolvaneError("environment must map names to strings");
        for (auto entry = environment.begin(); entry != environment.end(); ++entry) {
            const auto& name = entry.key();
            if (name.empty() || name.find('=') != std::string::npos || !entry.value().is_string())
                throw TolvaneError("environment must map names to strings (" + (name.empty() ? "an empty name" : name) +
                                   " doesn't)");
            options.environment[name] = entry.value().get<std::string>();
        }
    }
    return options;
}

}  // namespace

AppNameArguments AppNameArguments::read(const nlohmann::json& arguments) {
    return {stringArgument("bundle_id", arguments), stringArgument("name", arguments)};
}

std::string appIdentity(const AppNameArguments& arguments, DeviceEngine& engine) {
    if (auto bundleID = nonEmptyText(arguments.bundleID)) return *bundleID;
    const auto asked = arguments.name.value_or("");
    const auto key = appAliasKey(asked);
    const DeviceRecord& device = engine.device();

    if (device.isAndroid()) {
        const auto listed = [&]() -> std::optional<std::vector<DeviceCtl::AppInfo>> {
            try {
                return engine.listApps();
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                // The alias table may still know the name.
                return std::nullopt;
            }
        }();
        if (listed) {
            if (const auto named = DeviceName::apps(asked, *listed); !named.empty()) return named.front().bundleID;
            if (auto alias = androidAppAlias(key)) return *alias;
            return matchInList(asked, key, *listed, device.name);
        }
        if (auto alias = androidAppAlias(key)) return *alias;
        return matchInList(asked, key, engine.listApps(), device.name);
    }

    if (!device.isWatch() && !device.isTV())
        if (auto alias = appAlias(key)) return *alias;
    return matchInList(asked, key, engine.listApps(), device.name);
}

std::string appListText(const std::vector<DeviceCtl::AppInfo>& apps) {
    std::vector<std::string> lines;
    lines.reserve(apps.size());
    // An app's name is the app's own: a line break in it is written out
    // (\u{A}), never a line that reads as another app.
    for (const auto& app : apps)
        lines.push_back(text::escapedForDisplay(app.name + " \u2014 " + app.bundleID +
                                                (app.version ? " (" + *app.version + ")" : "")));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string launchAnswer(const std::string& bundleID, const LaunchOptions& options, bool relaunch) {
    std::vector<std::string> passed;
    if (!options.arguments.empty()) passed.push_back(fmt::format("arguments {}", fmt::join(options.arguments, " ")));
    if (!options.environment.empty()) {
        std::vector<std::string> names;
        for (const auto& entry : options.environment) names.push_back(entry.first);
        passed.push_back(fmt::format("environment variables {}", fmt::join(names, ", ")));
    }
    // A bundle identifier found by the app's name is the device's text.
    std::string answer = std::string(relaunch ? "Relaunched" : "Launched") + " " + text::escapedForDisplay(bundleID);
    if (!passed.empty()) answer += fmt::format(" with {}", fmt::join(passed, " and "));
    return answer + ".";
}

namespace {

// What list_apps is given.
struct ListAppsArguments {
    std::optional<std::string> device;
    bool includeSystem = true;
    static ListAppsArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), boolArgument("include_system", arguments).value_or(true)};
    }
};

// What mirroring does to the launched app's microphone and camera, for the
// agent; none off a real iPhone or iPad and for apps that use neither.
std::optional<std::string> sensorNote(const std::string& bundleID, const std::optional<std::string>& asked,
                                      const DeviceRecord& device, const std::shared_ptr<DeviceEngine>& engine) {
    if (!MirroredSensors::apply(device)) return std::nullopt;
    const auto name = nonEmptyText(asked).value_or("the app");
    const auto& recorders = MirroredSensors::appleRecorders();
    if (const auto recorder = recorders.find(bundleID); recorder != recorders.end())
        return MirroredSensors::agentNote(name, recorder->second, device.name);
    if (bundleID.starts_with("com.apple.")) return std::nullopt;
    const auto usage = sensorUsage(bundleID, engine);
    if (!usage) return std::nullopt;
    return MirroredSensors::agentNote(name, *usage, device.name);
}

}  // namespace

std::vector<MCPContent> listApps(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ListAppsArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    const bool includeSystem = arguments.includeSystem;
    const auto apps = resolved.second->listApps(includeSystem);
    if (auto call = MCPCall::current(); call && call->wantsData) storeRecord(call, CLIApps::from(apps));
    if (apps.empty()) {
        if (includeSystem) return {MCPContent::makeText("No apps on " + device.name + ".")};
        return {MCPContent::makeText("No apps installed by the user on " + device.name +
                                     ". Call list_apps without include_system for the system's apps too.")};
    }
    return {MCPContent::makeText(appListText(apps))};
}

std::vector<MCPContent> launchApp(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = LaunchArguments::read(json);
    if (!arguments.app.bundleID && !arguments.app.name) throw TolvaneError("Give bundle_id or name");
    const auto options = launchOptions(arguments);

    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    const auto engine = resolved.second;
    const auto bundleID = appIdentity(arguments.app, *engine);
    const bool relaunch = arguments.relaunch;

    // The launch that went through; a locked device's unlocking in between isn't the launch's time.
    std::chrono::steady_clock::duration took{};
    unlockingIfLocked("launch_app", device, *context.host, [&] {
        const auto started = Clock::shared()->monotonic();
        try {
            engine->launchApp(bundleID, options.arguments, options.environment, relaunch);
        } catch (const TolvaneError& failure) {
            throw withListAppsStep(failure, bundleID, device, *engine);
        }
        took = Clock::shared()->monotonic() - started;
    });

    context.host->markAgentAction(device);
    auto note = Task<std::optional<std::string>>::child(
        [bundleID, name = arguments.app.name, device, engine] { return sensorNote(bundleID, name, device, engine); },
        "tolvane.launch.sensor-note");
    auto answer = launchAnswer(bundleID, options, relaunch);
    if (took > slowLaunch)
        answer += fmt::format(" The launch took {:.1f} s, far longer than usual.",
                              std::chrono::duration<double>(took).count());
    auto after = screenAfter(arguments.then, device, *engine, *context.listings);
    if (const auto told = note.value()) answer += " " + *told;
    std::vector<MCPContent> contents{MCPContent::makeText(answer)};
    contents.insert(contents.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
    return contents;
}

}  // namespace tolvane::TolvaneTools
