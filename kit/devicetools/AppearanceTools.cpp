// set_appearance, set_accessibility, set_volume and set_status_bar: each
// asks the device's engine (or its clean status bar) for one change, checks
// what the device reports back where it reports anything, and answers one
// sentence.
#include "devicetools/DeviceHandlers.h"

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

std::vector<MCPContent> appearanceAnswer(const std::string& text) { return {MCPContent::makeText(text)}; }

std::string modeWord(DeviceSettings::Appearance appearance) { return std::string(rawValue(appearance)); }

// The settings a request sets that the engine can't change, by title, in
// the order of the settings.
std::string missingSettingTitles(const DeviceSettings& request, const std::set<DeviceSettings::Setting>& supported) {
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
    if (MainQueue::isMainThread())
        MainQueue::drain();
    else
        MainQueue::sync([] {});
}

}  // namespace

std::vector<MCPContent> setAppearance(const nlohmann::json& arguments, const ToolContext& context) {
    auto resolved = deviceAndEngine(stringArgument("device", arguments), *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    const auto style = stringArgument("style", arguments);
    const auto asked = style ? fromRawValue<DeviceSettings::Appearance>(*style) : std::nullopt;
    if (!asked) throw TolvaneError("Unknown style");
    if (device.isWatch())
        throw TolvaneError(device.name + " is an Apple Watch: watchOS has no light or dark mode (it's always dark).");

    DeviceSettings change;
    change.appearance = asked;
    const auto reported = engine.apply(change);
    context.host->markAgentAction(device);

    const auto word = modeWord(*asked);
    if (!reported.appearance)
        throw TolvaneError("Asked " + device.name + " for " + word +
                           " mode, but its appearance was not reported; the change couldn't be verified.");
    if (*reported.appearance != *asked)
        throw TolvaneError("Asked " + device.name + " for " + word + " mode, but it reports " +
                           modeWord(*reported.appearance) + " mode.");
    return appearanceAnswer(device.name + " is in " + word + " mode.");
}

std::vector<MCPContent> setAccessibility(const nlohmann::json& arguments, const ToolContext& context) {
    DeviceSettings request;
    if (auto filter = stringArgument("color_filter", arguments)) request.colorFilter = colorFilterFromWord(*filter);
    if (auto size = stringArgument("text_size", arguments)) request.textSize = textSizeName(*size);
    request.reduceMotion = boolArgument("reduce_motion", arguments);
    request.increaseContrast = boolArgument("increase_contrast", arguments);
    request.reduceTransparency = boolArgument("reduce_transparency", arguments);
    request.showBorders = boolArgument("button_shapes", arguments);
    request.voiceOver = boolArgument("voice_over", arguments);
    request.liquidGlassOpacity = numberArgument("liquid_glass_opacity", arguments);
    if (request == DeviceSettings{})
        throw TolvaneError(
            "Give at least one setting: text_size, reduce_motion, increase_contrast, reduce_transparency, "
            "button_shapes, color_filter, liquid_glass_opacity or voice_over",
            ToolErrorCode::invalidArguments, false);

    auto resolved = deviceAndEngine(stringArgument("device", arguments), *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    if (device.isWatch() && device.isSimulator())
        throw TolvaneError(device.name +
                               " is a watch simulator: Tolvane can't change a watch simulator's accessibility "
                               "settings. Change them in its Settings \u203A Accessibility (launch_app name=Settings).",
                           ToolErrorCode::unsupported, false);
    if (const auto missing = missingSettingTitles(request, engine.supportedSettings()); !missing.empty())
        throw TolvaneError::refusal(ToolErrorCode::unsupported, device.name + " has no " + missing + " setting.");

    const auto reported = engine.apply(request);
    context.host->markAgentAction(device);
    verifyAccessibility(request, reported, device.name);
    const auto summary = settingsSummary(reported);
    if (summary.empty()) return appearanceAnswer("Updated " + device.name + "'s settings.");
    return appearanceAnswer("Updated " + device.name + "'s settings. Now: " + summary + ".");
}

std::vector<MCPContent> setVolume(const nlohmann::json& arguments, const ToolContext& context) {
    const auto level = intArgument("level", arguments);
    if (!level || *level < 0 || *level > 100)
        throw TolvaneError("level is 0 to 100", ToolErrorCode::invalidArguments, false);

    auto resolved = deviceAndEngine(stringArgument("device", arguments), *context.host);
    const DeviceRecord& device = resolved.first;
    if (device.isWatch())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name + " is an Apple Watch: Tolvane can't set its volume.");
    const auto how = resolved.second->setVolume(*level);
    context.host->markAgentAction(device);
    if (auto call = MCPCall::current(); call && call->wantsData) storeRecord(call, CLIVolume{*level, how});
    return appearanceAnswer("Set " + device.name + "'s volume to " + std::to_string(*level) + "% (" + how + ").");
}

std::vector<MCPContent> setStatusBar(const nlohmann::json& arguments, const ToolContext& context) {
    auto resolved = deviceAndEngine(stringArgument("device", arguments), *context.host);
    const DeviceRecord& device = resolved.first;
    StatusBarValues values;
    values.time = stringArgument("time", arguments).value_or("9:41");
    values.batteryLevel = intArgument("battery_level", arguments).value_or(100);
    if (auto state = stringArgument("battery_state", arguments))
        values.batteryState = fromRawValue<StatusBarValues::BatteryState>(*state).value_or(
            StatusBarValues::BatteryState::draining);
    values.wifiBars = intArgument("wifi_bars", arguments).value_or(3);
    values.cellularBars = intArgument("cellular_bars", arguments).value_or(4);
    const bool clear = boolArgument("clear", arguments).value_or(false);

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
    auto kept = std::make_shared<FirstError>();
    if (clear) bar->assumeOverridden();
    bar->setEnabled(!clear, std::nullopt,
                    [kept](std::exception_ptr error) {
                        std::lock_guard lock(kept->mutex);
                        if (!kept->error) kept->error = error;
                    })
        .wait();
    deliverPostedReports();
    std::exception_ptr failure;
    {
        std::lock_guard lock(kept->mutex);
        failure = kept->error;
    }
    if (failure) std::rethrow_exception(failure);
    context.host->markAgentAction(device);

    if (clear) return appearanceAnswer(device.name + " shows its real status bar again.");
    return appearanceAnswer(device.name + "'s status bar shows " + values.time + ", battery " +
                            std::to_string(values.batteryLevel) + "% " +
                            std::string(rawValue(values.batteryState)) + ", Wi-Fi " + std::to_string(values.wifiBars) +
                            " bars, cellular " + std::to_string(values.cellularBars) + " bars (until clear=true).");
}

}  // namespace tolvane::TolvaneTools
