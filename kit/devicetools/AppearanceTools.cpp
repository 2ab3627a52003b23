// set_appearance, set_accessibility, set_volume and set_status_bar: each
// asks the device's engine (or its clean status bar) for one change, checks
// what the device reports back where it reports anything, and answers one
// sentence.
#include "devicetools/DeviceHandlers.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clirecords/CLIDeviceInfo.h"
#include "devices/DeviceRecord.h"
#include "engine/CleanStatusBar.h"
#include "engine/DeviceEngine.h"
#include "foundation/EnumTable.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "toolbase/AgentHost.h"
#include "toolbase/SettingsSummary.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What set_appearance is given.
struct SetAppearanceArguments {
    std::optional<std::string> device;
    std::optional<std::string> style;  // light or dark
    static SetAppearanceArguments read(const nlohmann::json& arguments) {
        // The braces fill the fields in the order they are declared. Both are optional strings, so
        // swapping them would still compile.
        return {deviceArgument(arguments), stringArgument("style", arguments)};
    }
};

// What set_accessibility is given: each setting it is to change, none for
// one to leave as it is.
struct SetAccessibilityArguments {
    std::optional<std::string> device;
    std::optional<std::string> colorFilter;  // a color filter's word
    std::optional<std::string> textSize;     // a text size's name
    std::optional<bool> reduceMotion;
    std::optional<bool> increaseContrast;
    std::optional<bool> reduceTransparency;
    std::optional<bool> buttonShapes;
    std::optional<bool> voiceOver;
    std::optional<double> liquidGlassOpacity;
    static SetAccessibilityArguments read(const nlohmann::json& arguments) {
        // The order here must match the field order above: five neighbouring fields are optional
        // booleans, and a swap among them would compile and change the wrong setting.
        return {deviceArgument(arguments),
                stringArgument("color_filter", arguments),
                stringArgument("text_size", arguments),
                boolArgument("reduce_motion", arguments),
                boolArgument("increase_contrast", arguments),
                boolArgument("reduce_transparency", arguments),
                boolArgument("button_shapes", arguments),
                boolArgument("voice_over", arguments),
                numberArgument("liquid_glass_opacity", arguments)};
    }
};

// What set_volume is given.
struct SetVolumeArguments {
    std::optional<std::string> device;
    std::optional<std::int64_t> level;  // percent
    // The range isn't checked here; setVolume does that, and it also refuses a missing level.
    static SetVolumeArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), intArgument("level", arguments)};
    }
};

// What set_status_bar is given, with the clean values for what it leaves out.
struct SetStatusBarArguments {
    std::optional<std::string> device;
    std::string time;
    std::int64_t batteryLevel;
    std::optional<std::string> batteryState;  // a battery state's raw value
    std::int64_t wifiBars;
    std::int64_t cellularBars;
    bool clear;  // back to the real status bar
    static SetStatusBarArguments read(const nlohmann::json& arguments) {
        // With no arguments this gives 9:41, 100%, 3 Wi-Fi bars and 4 cellular bars. The battery
        // state alone stays empty, so that setStatusBar can leave the default of StatusBarValues
        // in place.
        return {deviceArgument(arguments),
                stringArgument("time", arguments).value_or("9:41"),
                intArgument("battery_level", arguments).value_or(100),
                stringArgument("battery_state", arguments),
                intArgument("wifi_bars", arguments).value_or(3),
                intArgument("cellular_bars", arguments).value_or(4),
                boolArgument("clear", arguments).value_or(false)};
    }
};

std::vector<MCPContent> appearanceAnswer(const std::string& text) { return {MCPContent::makeText(text)}; }

std::string modeWord(DeviceSettings::Appearance appearance) { return std::string(rawValue(appearance)); }

// The settings a request sets that the engine can't change, by title, in
// the order of the settings.
std::string missingSettingTitles(const DeviceSettings& request, const std::set<DeviceSettings::Setting>& supported) {
    // Walks all settings rather than the request, which fixes the order of the titles. Two
    // unsupported settings give "A or B", and an empty string means that the engine supports
    // everything asked for.
    const auto asked = request.present();
    std::string titles;
    for (auto setting : allCases<DeviceSettings::Setting>()) {
        if (!asked.contains(setting) || supported.contains(setting)) continue;
        titles += (titles.empty() ? "" : " or ") + std::string(title(setting));
    }
    return titles;
}

// Runs what was posted to the main queue so far, so that reports a task
// posted there before it ended have been delivered.
void deliverPostedReports() {
    // The main thread empties the queue itself, as it can't wait for work that only it would run.
    // Any other thread queues an empty block and waits for it, by which time the blocks queued
    // earlier have run.
    if (MainQueue::isMainThread())
        MainQueue::drain();
    else
        MainQueue::sync([] {});
}

}  // namespace

std::vector<MCPContent> setAppearance(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SetAppearanceArguments::read(json);
    // Must stay in scope to the end of the function: device and engine below are references
    // obtained through it.
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    const auto& style = arguments.style;
    // A missing style and an unknown word both end up empty here, so the one check below covers
    // both.
    const auto asked = style ? fromRawValue<DeviceSettings::Appearance>(*style) : std::nullopt;
    if (!asked) throw TolvaneError("Unknown style");
    // Refused before apply, so nothing is sent to the watch.
    if (device.isWatch())
        throw TolvaneError(device.name + " is an Apple Watch: watchOS has no light or dark mode (it's always dark).",
                           ToolErrorCode::unsupported, false);

    DeviceSettings change;
    change.appearance = asked;
    const auto reported = engine.apply(change);
    // Marked after apply but before the report is checked: a change that can't be verified still
    // counts as the agent's action, while an apply that throws leaves no mark.
    context.host->markAgentAction(device);

    const auto word = modeWord(*asked);
    // No report and a different report are separate failures. In the first the mode may well have
    // changed, so the message says only that it couldn't be verified.
    if (!reported.appearance)
        throw TolvaneError("Asked " + device.name + " for " + word +
                           " mode, but its appearance was not reported; the change couldn't be verified.");
    if (*reported.appearance != *asked)
        throw TolvaneError("Asked " + device.name + " for " + word + " mode, but it reports " +
                           modeWord(*reported.appearance) + " mode.");
    return appearanceAnswer(device.name + " is in " + word + " mode.");
}

std::vector<MCPContent> setAccessibility(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SetAccessibilityArguments::read(json);
    DeviceSettings request;
    // The two words are translated to the engine's values only when given. The other settings are
    // copied as optionals, so one left out stays empty in the request and isn't asked for.
    if (const auto& filter = arguments.colorFilter) request.colorFilter = colorFilterFromWord(*filter);
    if (const auto& size = arguments.textSize) request.textSize = textSizeName(*size);
    request.reduceMotion = arguments.reduceMotion;
    request.increaseContrast = arguments.increaseContrast;
    request.reduceTransparency = arguments.reduceTransparency;
    // The argument is called button_shapes, but the engine's setting for it is showBorders.
    request.showBorders = arguments.buttonShapes;
    request.voiceOver = arguments.voiceOver;
    request.liquidGlassOpacity = arguments.liquidGlassOpacity;
    // Equal to a default request means that nothing was given. A setting given as false still
    // counts, because an optional holding false differs from an empty one. This comes before the
    // device lookup, so an empty request fails whatever the device.
    if (request == DeviceSettings{})
        throw TolvaneError(
            "Give at least one setting: text_size, reduce_motion, increase_contrast, reduce_transparency, "
            "button_shapes, color_filter, liquid_glass_opacity or voice_over",
            ToolErrorCode::invalidArguments, false);

    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    if (device.isWatch() && device.isSimulator())
        throw TolvaneError(device.name +
                               " is a watch simulator: Tolvane can't change a watch simulator's accessibility "
                               "settings. Change them in its Settings \u203A Accessibility (launch_app name=Settings).",
                           ToolErrorCode::unsupported, false);
    // One unsupported setting refuses the whole request before apply, so a mixed request is never
    // half carried out. For example, text_size together with a setting the engine lacks changes
    // neither.
    if (const auto missing = missingSettingTitles(request, engine.supportedSettings()); !missing.empty())
        throw TolvaneError::refusal(ToolErrorCode::unsupported, device.name + " has no " + missing + " setting.");

    const auto reported = engine.apply(request);
    context.host->markAgentAction(device);
    // Compares the reported settings with the requested ones, so it has to follow apply. As in
    // setAppearance, the action is already marked by then.
    verifyAccessibility(request, reported, device.name);
    // Built from what the device reported, not from the request. When there is nothing to list,
    // the answer leaves out its "Now:" part.
    const auto summary = settingsSummary(reported);
    if (summary.empty()) return appearanceAnswer("Updated " + device.name + "'s settings.");
    return appearanceAnswer("Updated " + device.name + "'s settings. Now: " + summary + ".");
}

std::vector<MCPContent> setVolume(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SetVolumeArguments::read(json);
    const auto& level = arguments.level;
    // Both ends are allowed: 0 and 100 pass, -1 and 101 don't. The missing level is tested first,
    // which makes the dereferences after it valid.
    if (!level || *level < 0 || *level > 100)
        throw TolvaneError("level is 0 to 100", ToolErrorCode::invalidArguments, false);

    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    if (device.isWatch())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name + " is an Apple Watch: Tolvane can't set its volume.");
    // The engine answers with a text on how the volume was set; it goes into both the stored
    // record and the sentence.
    const auto how = resolved.second->setVolume(*level);
    context.host->markAgentAction(device);
    // The record is stored only when a call is current and that call asked for data. The text
    // answer is the same either way.
    if (auto call = MCPCall::current(); call && call->wantsData) storeRecord(call, CLIVolume{*level, how});
    return appearanceAnswer("Set " + device.name + "'s volume to " + std::to_string(*level) + "% (" + how + ").");
}

std::vector<MCPContent> setStatusBar(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SetStatusBarArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    StatusBarValues values;
    // The values are filled in even when clear is set, since the status bar is looked up with
    // them; the answer to a clear doesn't mention them.
    values.time = arguments.time;
    values.batteryLevel = arguments.batteryLevel;
    // An unknown word falls back to draining instead of failing. With no word at all, the default
    // of StatusBarValues stays.
    if (const auto& state = arguments.batteryState)
        values.batteryState = fromRawValue<StatusBarValues::BatteryState>(*state).value_or(
            StatusBarValues::BatteryState::draining);
    values.wifiBars = arguments.wifiBars;
    values.cellularBars = arguments.cellularBars;
    const bool clear = arguments.clear;

    // A watch is never looked up; it gets a null bar, so it and any device without an override
    // share the refusal below.
    const auto bar = device.isWatch() ? nullptr : CleanStatusBar::live(*resolved.second, values);
    if (!bar)
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name +
                                        " has no status bar override: only simulators and Android devices do "
                                        "(CoreDevice refuses it on a real iPhone or iPad; a watch, an Apple TV and a "
                                        "Vision Pro have none).");

    // Reports may come from another thread; the first one is the failure.
    struct FirstError {
        std::mutex mutex;
        std::exception_ptr error;
    };
    // Shared with the callback, which holds its own reference. A report that arrives after this
    // function has returned or thrown therefore still writes to live memory.
    auto kept = std::make_shared<FirstError>();
    // The agent's values stay until it clears them: a session that starts
    // again for the device leaves them as they are.
    bar->serveAgent();
    // The override to clear may have been set by an earlier call, so the bar is told to take
    // itself as overridden before it is switched off.
    if (clear) bar->assumeOverridden();
    // Enabled means that the override shows, hence the negated clear. The wait makes the change
    // finish before errors are looked at.
    bar->setEnabled(!clear, std::nullopt,
                    [kept](std::exception_ptr error) {
                        std::lock_guard lock(kept->mutex);
                        // Later errors are dropped, so the one rethrown below is the earliest to
                        // arrive.
                        if (!kept->error) kept->error = error;
                    })
        .wait();
    // The wait covers the task itself, not reports it left on the main queue. Reading the error
    // without this step could miss a failure and answer with success.
    deliverPostedReports();
    std::exception_ptr failure;
    {
        // Copied under the lock and rethrown outside it, since the callback may still run on
        // another thread.
        std::lock_guard lock(kept->mutex);
        failure = kept->error;
    }
    // Comes before the action is marked, so a failed change isn't recorded as the agent's.
    if (failure) std::rethrow_exception(failure);
    context.host->markAgentAction(device);

    if (clear) return appearanceAnswer(device.name + " shows its real status bar again.");
    // Worded from the values asked for, not from a reading of the device; success here means that
    // no error was reported.
    return appearanceAnswer(device.name + "'s status bar shows " + values.time + ", battery " +
                            std::to_string(values.batteryLevel) + "% " +
                            std::string(rawValue(values.batteryState)) + ", Wi-Fi " + std::to_string(values.wifiBars) +
                            " bars, cellular " + std::to_string(values.cellularBars) + " bars (until clear=true).");
}

}  // namespace tolvane::TolvaneTools
