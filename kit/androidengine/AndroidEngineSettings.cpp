// Simulated location (emulators only, through their console) and the
// display settings an Android device has: dark mode, font scale, the
// animation scales as reduce motion, and high-contrast text.
#include "androidengine/AndroidEngine.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "android/ADB.h"
#include "android/ADBCommands.h"
#include "android/AndroidSettingsMemory.h"
#include "foundation/Json.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/TextScalars.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

constexpr double readTimeout = 15;
constexpr double applyTimeout = 20;

constexpr const char* readingLine =
    "cmd uimode night; echo; settings get system font_scale; settings get global animator_duration_scale; "
    "settings get secure high_text_contrast_enabled";

// Android's font scale for each text-size name, in the names' order.
constexpr std::array<double, DeviceSettings::textSizes.size()> fontScales{0.8, 0.85, 0.9, 1.0, 1.15, 1.3,
                                                                          1.5, 1.6,  1.7, 1.8, 1.9,  2.0};

// The settings Android has, of those a device may have.
const std::set<DeviceSettings::Setting>& androidSettings() {
    using Setting = DeviceSettings::Setting;
    static const std::set<Setting> settings{Setting::appearance, Setting::textSize, Setting::reduceMotion,
                                            Setting::increaseContrast};
    return settings;
}

// Where an emulator is put when its simulated place is cleared.
constexpr double homeLatitude = 37.422;
constexpr double homeLongitude = -122.0841;

}  // namespace

// ---- Location -------------------------------------------------------------------------------

void AndroidEngine::sendGeoFix(double latitude, double longitude) {
    if (!device_.isEmulator())
        throw TolvaneError(device_.name +
                           " is a real phone: Android takes a simulated location only from a mock location app "
                           "(Developer options › Select mock location app). Tolvane simulates locations on Android "
                           "emulators, iOS Simulators and iPhones.");
    // The console takes the longitude first.
    commands_->emulatorConsole({"geo", "fix", formatDouble(longitude, true), formatDouble(latitude, true)}, serial_);
}

void AndroidEngine::stopRoute() {
    const auto stopped = route_.stop();
    if (stopped.current && stopped.lastPlace)
        lock_.around([&] { simulatedLocation_ = SimulatedLocation::coordinate(*stopped.lastPlace); });
}

void AndroidEngine::setLocation(double latitude, double longitude) {
    stopRoute();
    sendGeoFix(latitude, longitude);
    lock_.around([&] { simulatedLocation_ = SimulatedLocation::coordinate({latitude, longitude}); });
}

void AndroidEngine::clearLocation() {
    stopRoute();
    sendGeoFix(homeLatitude, homeLongitude);
    lock_.around([&] { simulatedLocation_.reset(); });
}

void AndroidEngine::startLocationRoute(const LocationRoute& route) {
    stopRoute();
    route_.play(route, [weak = weak_from_this()](double latitude, double longitude) {
        auto self = weak.lock();
        if (!self) throw CancellationError();
        self->sendGeoFix(latitude, longitude);
    });
}

std::optional<SimulatedLocation> AndroidEngine::simulatedLocation() const {
    if (auto playing = route_.progress().current) return SimulatedLocation::route(std::move(*playing));
    return lock_.around([&] { return simulatedLocation_; });
}

// ---- Display settings ----------------------------------------------------------------------------

std::set<DeviceSettings::Setting> AndroidEngine::supportedSettings() const {
    return androidSettings();
}

std::string AndroidEngine::textSize(double fontScale) {
    std::size_t best = 0;
    for (std::size_t row = 1; row < fontScales.size(); ++row)
        if (std::abs(fontScales[row] - fontScale) < std::abs(fontScales[best] - fontScale)) best = row;
    return std::string(DeviceSettings::textSizes[best]);
}

std::optional<DeviceSettings> AndroidEngine::settingsFromAnswer(std::string_view answer) {
    std::vector<std::string> lines;
    for (auto line : text::nonEmptyLines(answer)) {
        auto trimmed = text::trimmedBlanks(line);
        if (!trimmed.empty()) lines.push_back(std::move(trimmed));
    }
    if (lines.size() < 4) return std::nullopt;
    DeviceSettings settings;
    const auto night = text::lowercased(lines[0]);
    if (night.ends_with("yes")) settings.appearance = DeviceSettings::Appearance::dark;
    else if (night.ends_with("no")) settings.appearance = DeviceSettings::Appearance::light;
    if (const auto scale = readDecimal(lines[1])) settings.textSize = textSize(*scale);
    else if (lines[1] == "null") settings.textSize = "large";
    settings.reduceMotion = readDecimal(lines[2]) == 0.0;
    settings.increaseContrast = lines[3] == "1";
    return settings;
}

DeviceSettings AndroidEngine::settings() {
    auto settings = settingsFromAnswer(ADB::shell(serial_, readingLine, sdk_, readTimeout));
    if (!settings) throw TolvaneError::localized(LocalizedString("%@ didn't report its settings", {device_.name}));
    return *settings;
}

std::string AndroidEngine::settingsLine(const DeviceSettings& change) {
    std::string lacking;
    for (const auto setting : change.present()) {
        if (androidSettings().contains(setting)) continue;
        lacking += (lacking.empty() ? "" : " or ") + std::string(title(setting));
    }
    if (!lacking.empty())
        throw TolvaneError("Android has no " + lacking + " setting", ToolErrorCode::unsupported, false);

    std::vector<std::string> commands;
    if (change.appearance)
        commands.push_back(std::string("cmd uimode night ") +
                           (*change.appearance == DeviceSettings::Appearance::dark ? "yes" : "no"));
    if (change.textSize) {
        const auto& names = DeviceSettings::textSizes;
        const auto row = std::find(names.begin(), names.end(), *change.textSize);
        if (row == names.end()) throw TolvaneError("Unknown text size " + *change.textSize);
        commands.push_back("settings put system font_scale " + formatDouble(fontScales[row - names.begin()], true));
    }
    if (change.reduceMotion)
        for (const char* key : {"window_animation_scale", "transition_animation_scale", "animator_duration_scale"})
            commands.push_back(std::string("settings put global ") + key + " " + (*change.reduceMotion ? "0" : "1"));
    if (change.increaseContrast)
        commands.push_back(std::string("settings put secure high_text_contrast_enabled ") +
                           (*change.increaseContrast ? "1" : "0"));
    std::string line;
    for (const auto& command : commands) line += (line.empty() ? "" : "; ") + command;
    return line;
}

DeviceSettings AndroidEngine::apply(const DeviceSettings& change) {
    const auto line = settingsLine(change);
    if (!line.empty()) watchingScreen(1.0, [&] { ADB::shell(serial_, line, sdk_, applyTimeout); });
    if (change.reduceMotion) {
        // The scales now are the user's choice: nothing is to be put back.
        AndroidAnimationScaleMemory::withShared(
            [&](AndroidAnimationScaleMemory& memory) { memory.forget(device_.udid.text()); });
        if (auto changed = onAnimationScalesChange_.get()) changed();
    }
    return settings();
}

}  // namespace tolvane
