/*
 * Turns a session, a device record or a vitals reading into the strings and numbers the popover
 * shows. The functions keep no state, so they can be called in any order and again on each
 * refresh. For vitals, an empty optional means no reading yet or a failed one, which `readFailed`
 * tells apart, while a reading with a field missing means the device did not tell that value.
 * Durations and the used storage share are computed here; the other texts are picked or joined
 * from what the arguments hold.
 */
#include "devicepanel/MirrorStatusPopoverText.h"

#include <fmt/format.h>
#include <algorithm>
#include <vector>

#include "appmodel/DeviceSession.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/LogFile.h"

namespace tolvane::MirrorStatusPopoverText {

namespace {

const std::string middleDot = " \u00B7 ";

// Meant for the case of no reading at all. The callers ask it only then, so a failed read does not
// replace details from vitals that are still passed in.
std::string notKnownYet(bool readFailed) {
    return Localization::lookup(readFailed ? "Not available" : "Reading\u2026");
}

}  // namespace

std::string title(const DeviceSession& session) {
    if (session.acceptsInput()) return Localization::lookup("Live");
    return session.statusText();
}

// A device named "Lab phone" without a marketing name, on a platform named "iOS" with version
// 17.2, gives "Lab phone · iOS 17.2".
std::string subtitle(const DeviceRecord& device) {
    std::vector<std::string> parts{device.name};
    if (auto marketing = device.marketingName()) parts.push_back(*marketing);
    if (device.osVersion) parts.push_back(device.platformName() + " " + *device.osVersion);
    return text::joinedNonEmpty(parts, middleDot);
}

std::string connectionWord(const DeviceRecord& device) {
    return device.connectionLabel();
}

// Compares with the untranslated word, so the label must be localised only after this call; a
// translated one would match neither case and lose its symbol.
std::optional<std::string> connectionSymbol(const DeviceRecord& device) {
    const auto word = connectionWord(device);
    if (word == "USB") return "cable.connector";
    if (word == "Wi-Fi") return "wifi";
    return std::nullopt;
}

std::string connectionDetail(const EngineStatus& status, std::optional<std::int64_t> bitsPerSecond) {
    // An unknown bit rate becomes an empty string, which the join drops together with its dot.
    return text::joinedNonEmpty({status.codec, DeviceSession::bitRateText(bitsPerSecond).value_or("")},
                                middleDot);
}

std::string frameRate(int fps) {
    return Localization::lookup(LocalizedString("%@ fps", {std::to_string(fps)}));
}

std::string batteryValue(const std::optional<DeviceVitals>& vitals) {
    if (!vitals || !vitals->batteryLevel) return "\u2014";
    return std::to_string(*vitals->batteryLevel) + "%";
}

std::string batteryDetail(const std::optional<DeviceVitals>& vitals, bool readFailed) {
    if (!vitals) return notKnownYet(readFailed);
    if (auto detail = vitals->batteryDetail()) return *detail;
    return Localization::lookup("Not available");
}

std::string storageValue(const std::optional<DeviceVitals>& vitals) {
    if (!vitals || !vitals->storageAvailable) return "\u2014";
    return Localization::lookup(LocalizedString("%@ free", {fileByteCountText(*vitals->storageAvailable)}));
}

std::optional<double> storageUsed(const std::optional<DeviceVitals>& vitals) {
    // The capacity is checked before the division below, so a reported 0 gives no bar instead of a
    // division by zero.
    if (!vitals || !vitals->storageCapacity || *vitals->storageCapacity <= 0 || !vitals->storageAvailable)
        return std::nullopt;
    // With 64 GB free of 256 GB this is 1 - 0.25 = 0.75. Should the device report more free space
    // than capacity, the result is negative and the clamp makes it 0.
    const double used = 1.0 - double(*vitals->storageAvailable) / double(*vitals->storageCapacity);
    return std::clamp(used, 0.0, 1.0);
}

std::string storageDetail(const std::optional<DeviceVitals>& vitals, bool readFailed) {
    if (!vitals) return notKnownYet(readFailed);
    if (!storageUsed(vitals)) return Localization::lookup("Not available");
    return Localization::lookup(LocalizedString("of %@", {fileByteCountText(*vitals->storageCapacity)}));
}

std::string warning(const DeviceSession& session) {
    const auto& status = session.status().get();
    const auto& device = session.device().get();
    // An unknown issue has no hint worth showing here, so it falls through to the input note or
    // the status message. `actionsIssue` does return it, since its actions can still be offered.
    if (status.issue && !status.issue->isUnknown()) return status.issue->hint(device).localized;
    if (status.phase == EngineStatus::Phase::streaming && !status.inputReady)
        return Localization::lookup(
            LocalizedString("The picture is live, but taps and typing can't reach %@ yet.", {device.name}));
    return status.message;
}

std::optional<DeviceIssue> actionsIssue(const DeviceSession& session) {
    const auto& status = session.status().get();
    if (status.issue) return status.issue;
    if (session.isInTrouble()) return DeviceIssue::unknown(status.message);
    return std::nullopt;
}

std::string duration(std::int64_t seconds) {
    // 3725 seconds split into 1, 2 and 5, giving "1h 2m 5s"; 60 gives "1m". For 0 no part is added
    // before the seconds, so `parts.empty()` keeps the text from being blank: "0s".
    const auto hours = seconds / 3600, minutes = (seconds % 3600) / 60, rest = seconds % 60;
    std::vector<std::string> parts;
    if (hours) parts.push_back(fmt::format("{}h", hours));
    if (minutes) parts.push_back(fmt::format("{}m", minutes));
    if (rest || parts.empty()) parts.push_back(fmt::format("{}s", rest));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

std::string lastFrame(const std::optional<WallTime>& lastFrameAt, WallTime now) {
    if (!lastFrameAt) return Localization::lookup("None yet");
    // The cast drops fractions: 1.9 seconds count as 1 and read "Just now", and "2s ago" is the
    // first counted text.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *lastFrameAt).count();
    if (seconds <= 1) return Localization::lookup("Just now");
    return Localization::lookup(LocalizedString("%@ ago", {duration(seconds)}));
}

}  // namespace tolvane::MirrorStatusPopoverText
