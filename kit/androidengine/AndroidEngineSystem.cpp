// Processes, the app in front, the music volume and the radios, each read or
// changed afresh through the device's shell.
#include "androidengine/AndroidEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "android/ADB.h"
#include "android/ADBDevice.h"
#include "devicedata/PSProcesses.h"
#include "engine/AndroidResumedPackage.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

constexpr double pidofTimeout = 10;
constexpr double psTimeout = 15;
constexpr double resumedTimeout = 10;
constexpr double volumeTimeout = 15;
constexpr double radioTimeout = 20;
constexpr double radioStatesTimeout = 10;

constexpr const char* radioStatesLine =
    "settings get global wifi_on; settings get global bluetooth_on; settings get global airplane_mode_on";

// The shell line's answer, or none for any failure but a cancellation.
std::optional<std::string> answerOrNone(const std::string& serial, const std::string& line, const AndroidSDK& sdk,
                                        double timeout) {
    try {
        return ADB::shell(serial, line, sdk, timeout);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// ---- Processes ----------------------------------------------------------------------------

std::optional<std::int64_t> AndroidEngine::processID(const std::string& bundleID) {
    try {
        requirePackageName(bundleID);
    } catch (const TolvaneError&) {
        return std::nullopt;
    }
    const auto answer = answerOrNone(serial_, "pidof " + bundleID, sdk_, pidofTimeout);
    if (!answer) return std::nullopt;
    const auto trimmed = text::trimmed(*answer);
    const auto words = text::blankSeparatedWords(trimmed);
    if (words.empty()) return std::nullopt;
    return ADB::decimal(words.front());
}

std::vector<DeviceProcess> AndroidEngine::processes() {
    return processesFromPS(ADB::shell(serial_, "ps -A -o PID,USER,NAME", sdk_, psTimeout));
}

std::optional<std::string> AndroidEngine::resumedPackage() {
    const auto answer = answerOrNone(
        serial_, "dumpsys activity activities | grep -E 'topResumedActivity|mResumedActivity|ResumedActivity:'", sdk_,
        resumedTimeout);
    if (!answer) return std::nullopt;
    return tolvane::resumedPackage(std::string_view(*answer));
}

// ---- Volume -----------------------------------------------------------------------------------

std::optional<AndroidEngine::VolumeRange> AndroidEngine::volumeRange(std::string_view answer) {
    static const text::Regex report("volume is (\\d+) in range \\[(\\d+)\\.\\.(\\d+)\\]");
    const auto match = report.firstMatch(answer);
    if (!match) return std::nullopt;
    const auto current = ADB::decimal(match->groups[1].value_or(""));
    const auto lowest = ADB::decimal(match->groups[2].value_or(""));
    const auto highest = ADB::decimal(match->groups[3].value_or(""));
    if (!current || !lowest || !highest || *lowest >= *highest) return std::nullopt;
    return VolumeRange{*current, *lowest, *highest};
}

std::int64_t AndroidEngine::volumeLevel(const VolumeRange& range, std::int64_t percent) {
    const double span = double(range.highest - range.lowest) * double(percent) / 100.0;
    return range.lowest + std::int64_t(std::round(span));
}

std::string AndroidEngine::setVolume(std::int64_t volume) {
    const auto percent = std::clamp<std::int64_t>(volume, 0, 100);
    // The music stream, through the media session service, else the older
    // media tool.
    std::string tool = "cmd media_session";
    auto range = volumeRange(ADB::shell(serial_, tool + " volume --stream 3 --get", sdk_, volumeTimeout));
    if (!range) {
        tool = "media";
        const auto answer = ADB::shell(serial_, tool + " volume --stream 3 --get", sdk_, volumeTimeout);
        range = volumeRange(answer);
        if (!range) throw TolvaneError(device_.name + " didn't say its volume's range: " + text::trimmed(answer));
    }
    const auto level = volumeLevel(*range, percent);
    ADB::shell(serial_, tool + " volume --stream 3 --set " + std::to_string(level), sdk_, volumeTimeout);
    return "music stream " + std::to_string(level) + " of " + std::to_string(range->highest);
}

// ---- Radios -------------------------------------------------------------------------------------

std::map<DeviceRadio, bool> AndroidEngine::radioStates(std::string_view answer) {
    std::vector<std::optional<std::int64_t>> values;
    for (auto line : text::nonEmptyPieces(answer, '\n')) values.push_back(ADB::decimal(text::trimmedSpacesAndTabs(line)));
    std::map<DeviceRadio, bool> states;
    if (values.empty()) return states;
    const bool airplane = values.size() >= 3 && values[2] == 1;
    if (values[0]) states[DeviceRadio::wifi] = *values[0] == 1 || *values[0] == 2;
    if (values.size() >= 2 && values[1]) states[DeviceRadio::bluetooth] = *values[1] == 1 || (*values[1] == 2 && !airplane);
    return states;
}

bool AndroidEngine::looksRefused(std::string_view answer) {
    const auto lower = text::lowercased(answer);
    for (const char* marker : {"unknown command", "usage:", "can't find service", "not found", "error", "exception"})
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

bool AndroidEngine::isWiFiLink() const {
    if (device_.isEmulator()) return false;
    return serial_.find(':') != std::string::npos || serial_.find("._adb-tls-connect.") != std::string::npos ||
           serial_.find("._adb._tcp") != std::string::npos;
}

std::map<DeviceRadio, bool> AndroidEngine::radios() {
    const auto answer = answerOrNone(serial_, radioStatesLine, sdk_, radioStatesTimeout);
    return answer ? radioStates(*answer) : std::map<DeviceRadio, bool>{};
}

bool AndroidEngine::setRadio(DeviceRadio radio, bool on) {
    if (radio == DeviceRadio::wifi && !on && isWiFiLink())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device_.name +
                                        " is connected over Wi-Fi: turning its Wi-Fi off would disconnect it "
                                        "from Tolvane. Connect it with a USB cable first.");
    auto isAsWished = [&](const std::map<DeviceRadio, bool>& states) {
        const auto state = states.find(radio);
        return state != states.end() && state->second == on;
    };
    if (isAsWished(radios())) return true;
    const std::string verb = on ? "enable" : "disable";
    auto answer = ADB::shell(serial_, std::string("svc ") + (radio == DeviceRadio::wifi ? "wifi" : "bluetooth") + " " + verb,
                             sdk_, radioTimeout);
    // Phones whose svc has no bluetooth command take it from the manager.
    if (radio == DeviceRadio::bluetooth && looksRefused(answer))
        answer = ADB::shell(serial_, "cmd bluetooth_manager " + verb, sdk_, radioTimeout);
    if (looksRefused(answer)) throw TolvaneError(device_.name + " didn't take it: " + text::trimmed(answer));
    const auto clock = Clock::shared();
    const auto deadline = clock->now() + std::chrono::seconds(6);
    while (clock->now() < deadline) {
        if (isAsWished(radios())) return false;
        this_task::sleep(std::chrono::milliseconds(300));
    }
    throw TolvaneError(device_.name + "'s " + std::string(title(radio)) + " is still " + (on ? "off" : "on") +
                       " 6 s later.");
}

}  // namespace tolvane
