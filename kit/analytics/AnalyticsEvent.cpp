/*
 * Turns devices, issues, controls and client names into events made of plain words, and keeps no
 * state between calls. The factories for device events share deviceProperties, which classifies
 * the device and its connection and leaves the system version out when it can't be read. A
 * client's name is cut into lower-case words and matched against known agents, with "other" for
 * the rest. Tool names and setting texts are not matched against a list, so their callers decide
 * what is sent.
 */
#include "analytics/AnalyticsEvent.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

// A missing text never matches. substr stops at the text's end, so a text shorter than the prefix
// compares unequal instead of throwing.
bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
    return text && std::string_view(*text).substr(0, prefix.size()) == prefix;
}

// The Android branch returns before the Apple tests are reached. Among Apple devices the order
// runs from the specific kinds to the fallback.
std::string deviceType(const DeviceRecord& device) {
    if (device.isAndroid()) {
        if (device.isAndroidTV()) return "android_tv";
        return device.isTablet() ? "android_tablet" : "android_phone";
    }
    if (device.isWatch()) return "apple_watch";
    if (device.isTV()) return "apple_tv";
    // Either the class or the product type is enough, so a record that has only one of them is
    // still classified.
    if (device.deviceClass == "RealityDevice" || startsWith(device.productType, "RealityDevice"))
        return "apple_vision_pro";
    if (device.deviceClass == "iPad" || startsWith(device.productType, "iPad")) return "ipad";
    // This is also the answer for a non-Android device that matched none of the tests above,
    // including one with neither class nor product type.
    return "iphone";
}

// The first match wins: virtual devices are named before any cable or network is considered, and a
// USB id outweighs what the Android phone record says. With no evidence of USB the answer is
// "wifi".
std::string connection(const DeviceRecord& device) {
    if (device.isSimulator()) return "simulator";
    if (device.isEmulator()) return "emulator";
    if (device.usbDeviceID) return "usb";
    if (device.androidPhone) return device.androidPhone->isUSB() ? "usb" : "wifi";
    return "wifi";
}

// The mask covers the whole Unicode number category, so digits of other scripts pass, and so do
// characters such as "½".
bool isNumberCharacter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

// "17.4.1" gives "17.4", "18" gives "18.0"; none unless the first two
// pieces are numbers.
std::optional<std::string> majorMinor(const std::optional<std::string>& version) {
    if (!version) return std::nullopt;
    auto pieces = text::nonEmptyPieces(*version, '.');
    // The cut comes before the number check, so later pieces can't spoil the result: "17.4.beta"
    // still gives "17.4", while "17.beta" gives none.
    if (pieces.size() > 2) pieces.resize(2);
    if (pieces.empty()) return std::nullopt;
    for (std::string_view piece : pieces) {
        for (std::int32_t at = 0; at < static_cast<std::int32_t>(piece.size());) {
            UChar32 c;
            U8_NEXT(piece.data(), at, static_cast<std::int32_t>(piece.size()), c);
            // U8_NEXT advances the index and yields a negative value for malformed UTF-8, which
            // has to be caught before the category lookup. A single other character rejects the
            // whole version, as in "17b".
            if (c < 0 || !isNumberCharacter(c)) return std::nullopt;
        }
    }
    return std::string(pieces[0]) + "." + (pieces.size() > 1 ? std::string(pieces[1]) : "0");
}

// The size is written out by hand: a row too many doesn't compile, and a row too few leaves a
// value-initialized entry with an empty word at the end. Change both together.
constexpr std::array<std::pair<DeviceIssue::Case, std::string_view>, 20> issueWords{{
    {DeviceIssue::Case::osTooOld, "os_too_old"},
    {DeviceIssue::Case::osTooNew, "os_too_new"},
    {DeviceIssue::Case::busy, "busy"},
    {DeviceIssue::Case::emulatorNotInADB, "emulator_not_in_adb"},
    {DeviceIssue::Case::unknown, "other"},
    {DeviceIssue::Case::notTrusted, "not_trusted"},
    {DeviceIssue::Case::locked, "locked"},
    {DeviceIssue::Case::developerModeOff, "developer_mode_off"},
    {DeviceIssue::Case::noDeveloperDiskImage, "no_developer_disk_image"},
    {DeviceIssue::Case::usbDebuggingOff, "usb_debugging_off"},
    {DeviceIssue::Case::androidUSBDataOff, "android_usb_data_off"},
    {DeviceIssue::Case::usbDebuggingNotAllowed, "usb_debugging_not_allowed"},
    {DeviceIssue::Case::androidToolsMissing, "android_tools_missing"},
    {DeviceIssue::Case::androidOffline, "android_offline"},
    {DeviceIssue::Case::androidInputBlocked, "android_input_blocked"},
    {DeviceIssue::Case::watchNotPaired, "watch_not_paired"},
    {DeviceIssue::Case::watchNotNearby, "watch_not_nearby"},
    {DeviceIssue::Case::tvNotPaired, "tv_not_paired"},
    {DeviceIssue::Case::tvNotReachable, "tv_not_reachable"},
    {DeviceIssue::Case::networkDeviceNotPaired, "network_device_not_paired"},
}};

std::string issueWord(const DeviceIssue& issue) {
    // A kind without a row falls through to "other", the same word that the unknown case has.
    for (const auto& [kind, word] : issueWords)
        if (kind == issue.kind()) return std::string(word);
    return "other";
}

// The lower-cased runs of letters and numbers.
std::vector<std::string> words(std::string_view name) {
    // Lower-casing comes first because it may change byte lengths; the offsets below index this
    // copy, not the name. "Claude-Code 1.2" gives "claude", "code", "1" and "2".
    const std::string lower = text::lowercased(name);
    std::vector<std::string> out;
    std::string current;
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(lower.size());) {
        const std::int32_t start = at;
        UChar32 c;
        U8_NEXT(lower.data(), at, static_cast<std::int32_t>(lower.size()), c);
        // Malformed bytes end a word just as spaces and punctuation do. The original bytes of the
        // character are copied, so nothing is re-encoded.
        if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
            current.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // is collected.
            current.clear();
        }
    }
    // The last word has no separator after it and would be lost without this.
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace

std::map<std::string, std::string> AnalyticsEvent::deviceProperties(const DeviceRecord& device) {
    std::map<std::string, std::string> properties{{"device_type", deviceType(device)},
                                                  {"connection", connection(device)}};
    if (auto version = majorMinor(device.osVersion)) properties["os_version"] = *version;
    return properties;
}

// Matching starts at the first word and ignores what follows the words it needs: "Cursor Nightly"
// gives "cursor", but "My Cursor" gives "other".
std::string AnalyticsEvent::agentWord(std::string_view client) {
    const auto found = words(client);
    if (found.empty()) return "other";
    // "claude-code" is told apart by its second word; "claude" alone or followed by anything else
    // counts as the desktop app.
    if (found[0] == "claude") return found.size() > 1 && found[1] == "code" ? "claude_code" : "claude_desktop";
    if (found[0] == "visual" && found.size() > 1 && found[1] == "studio") return "vscode";
    static constexpr std::array<std::string_view, 11> known{"codex",   "cursor", "windsurf", "gemini",
                                                            "copilot", "vscode", "zed",      "cline",
                                                            "goose",   "opencode", "xcode"};
    if (std::find(known.begin(), known.end(), found[0]) != known.end()) return found[0];
    return "other";
}

AnalyticsEvent AnalyticsEvent::appLaunched() { return {"app_launched", {}}; }

AnalyticsEvent AnalyticsEvent::deviceConnected(const DeviceRecord& device) {
    return {"device_connected", deviceProperties(device)};
}

AnalyticsEvent AnalyticsEvent::mirrorStarted(const DeviceRecord& device) {
    return {"mirror_started", deviceProperties(device)};
}

AnalyticsEvent AnalyticsEvent::deviceIssue(const DeviceIssue& issue, const DeviceRecord& device) {
    auto properties = deviceProperties(device);
    properties["issue"] = issueWord(issue);
    return {"device_issue", std::move(properties)};
}

AnalyticsEvent AnalyticsEvent::featureUsed(AnalyticsFeature feature) {
    return {"feature_used", {{"feature", std::string(rawValue(feature))}}};
}

AnalyticsEvent AnalyticsEvent::agentConnected(std::string_view client) {
    return {"agent_connected", {{"agent", agentWord(client)}}};
}

AnalyticsEvent AnalyticsEvent::toolCalled(std::string_view tool, bool failed) {
    // Cutting by graphemes keeps a character made of several bytes or code points whole at the
    // limit.
    return {"tool_called", {{"tool", text::prefixGraphemes(tool, 64)}, {"result", failed ? "error" : "ok"}}};
}

AnalyticsEvent AnalyticsEvent::settingChanged(std::string_view setting, std::string_view value) {
    return {"setting_changed", {{"setting", std::string(setting)}, {"value", std::string(value)}}};
}

AnalyticsEvent AnalyticsEvent::settingChanged(std::string_view setting, bool value) {
    // The explicit string_view selects the text form directly.
    return settingChanged(setting, std::string_view(value ? "on" : "off"));
}

}  // namespace tolvane
