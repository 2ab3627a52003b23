/*
 * Puts device settings into the words agents use, and checks a requested change against what the
 * device reports. verifyAccessibility turns each setting of both records into an optional text
 * with the small helpers at the top and hands the pair to confirmSetting, which throws at a
 * difference. Comparing words instead of raw values means that the failure text shows just what
 * was compared. The same word functions serve the summary, except for the opacity, which is
 * formatted differently there.
 */
#include "toolbase/SettingsSummary.h"

#include <functional>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "foundation/EnumTable.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane::TolvaneTools {

namespace {

// A letter without Unicode's Uppercase property still counts when it is its own upper-case form
// and has a different lower-case one. A digit maps to itself both ways, so it doesn't.
bool summaryIsUpperCase(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    return u_isUUppercase(u) || (u_toupper(u) == u && u_tolower(u) != u);
}

const char* summaryOnOff(bool value) { return value ? "on" : "off"; }

// None has to stay none: confirmSetting reads it as "not asked" or "not reported", which is not
// the same as "off".
std::optional<std::string> summaryOnOffOf(const std::optional<bool>& value) {
    if (!value) return std::nullopt;
    return std::string(summaryOnOff(*value));
}

std::optional<std::string> summarySnakeCasedOf(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return snakeCased(*value);
}

std::optional<std::string> summaryFilterOf(const std::optional<DeviceSettings::ColorFilter>& value) {
    if (!value) return std::nullopt;
    return std::string(colorFilterWord(*value));
}

std::optional<std::string> summaryOpacityOf(const std::optional<double>& value) {
    if (!value) return std::nullopt;
    // One decimal absorbs small rounding by the device: 0.52 asked and 0.48 reported both become
    // "0.5" and agree, while 0.54 and 0.56 become "0.5" and "0.6" and don't.
    return fmt::format("{:.1f}", *value);
}

}  // namespace

std::string snakeCased(std::string_view text) {
    std::string out;
    // Goes by code point, not by byte, so letters outside ASCII are lower-cased whole. Each
    // capital gets its own underscore, even the first or one in a row: "XLarge" becomes
    // "_x_large".
    for (char32_t c : text::toUTF32(text)) {
        const std::string character = text::fromUTF32(std::u32string_view(&c, 1));
        if (summaryIsUpperCase(c)) {
            out += '_';
            out += text::lowercased(character);
        } else {
            out += character;
        }
    }
    return out;
}

std::string textSizeName(const std::string& name) {
    // Snake-cases each known size and compares, rather than undoing the snake case, so the two
    // directions can't drift apart when snakeCased changes.
    for (auto size : DeviceSettings::textSizes)
        if (snakeCased(size) == name) return std::string(size);
    return name;
}

std::string_view colorFilterWord(DeviceSettings::ColorFilter filter) {
    // The record's raw value of off is devicectl's "none".
    return filter == DeviceSettings::ColorFilter::off ? std::string_view("off") : rawValue(filter);
}

std::optional<DeviceSettings::ColorFilter> colorFilterFromWord(std::string_view word) {
    // Searches through colorFilterWord, so "off" is understood and the raw value "none" is not.
    // The match is exact, capitals included.
    for (auto filter : allCases<DeviceSettings::ColorFilter>())
        if (colorFilterWord(filter) == word) return filter;
    return std::nullopt;
}

// Each field is optional, and an unset one adds nothing, so "off" in the text means that the
// record says off, not that the value is missing.
std::string settingsSummary(const DeviceSettings& s) {
    std::vector<std::string> parts;
    if (s.appearance) parts.push_back(std::string(rawValue(*s.appearance)) + " mode");
    if (s.textSize) parts.push_back("text size " + snakeCased(*s.textSize));
    if (s.reduceMotion) parts.push_back(std::string("reduce motion ") + summaryOnOff(*s.reduceMotion));
    if (s.increaseContrast) parts.push_back(std::string("increase contrast ") + summaryOnOff(*s.increaseContrast));
    if (s.reduceTransparency) parts.push_back(std::string("reduce transparency ") + summaryOnOff(*s.reduceTransparency));
    if (s.showBorders) parts.push_back(std::string("button shapes ") + summaryOnOff(*s.showBorders));
    if (s.colorFilter) parts.push_back("color filter " + std::string(colorFilterWord(*s.colorFilter)));
    // Two significant digits without trailing zeros: 0.25 stays "0.25" and 1.0 becomes "1". The
    // check in verifyAccessibility rounds to one decimal instead.
    if (s.liquidGlassOpacity) parts.push_back(fmt::format("Liquid Glass opacity {:.2g}", *s.liquidGlassOpacity));
    if (s.voiceOver) parts.push_back(std::string("VoiceOver ") + summaryOnOff(*s.voiceOver));
    std::string summary;
    for (const auto& part : parts) summary += (summary.empty() ? "" : ", ") + part;
    return summary;
}

void confirmSetting(const std::string& setting, const std::optional<std::string>& asked,
                    const std::optional<std::string>& reported, const std::string& deviceName) {
    // With something asked, a missing report never compares equal, so it goes on to the second
    // throw below.
    if (!asked || asked == reported) return;
    if (reported)
        throw TolvaneError("Asked " + deviceName + " for " + setting + " " + *asked + ", but it reports " + setting +
                           " " + *reported + ".");
    throw TolvaneError("Asked " + deviceName + " for " + setting + " " + *asked + ", but " + setting +
                       " was not reported; the change couldn't be verified.");
}

// Settings the request leaves unset pass whatever the device reports. Appearance is part of the
// summary but isn't compared here.
void verifyAccessibility(const DeviceSettings& asked, const DeviceSettings& reported, const std::string& deviceName) {
    confirmSetting("text size", summarySnakeCasedOf(asked.textSize), summarySnakeCasedOf(reported.textSize), deviceName);
    confirmSetting("reduce motion", summaryOnOffOf(asked.reduceMotion), summaryOnOffOf(reported.reduceMotion), deviceName);
    confirmSetting("increase contrast", summaryOnOffOf(asked.increaseContrast), summaryOnOffOf(reported.increaseContrast),
                   deviceName);
    confirmSetting("reduce transparency", summaryOnOffOf(asked.reduceTransparency), summaryOnOffOf(reported.reduceTransparency),
                   deviceName);
    confirmSetting("button shapes", summaryOnOffOf(asked.showBorders), summaryOnOffOf(reported.showBorders), deviceName);
    confirmSetting("VoiceOver", summaryOnOffOf(asked.voiceOver), summaryOnOffOf(reported.voiceOver), deviceName);
    confirmSetting("color filter", summaryFilterOf(asked.colorFilter), summaryFilterOf(reported.colorFilter), deviceName);
    confirmSetting("Liquid Glass opacity", summaryOpacityOf(asked.liquidGlassOpacity), summaryOpacityOf(reported.liquidGlassOpacity),
                   deviceName);
}

}  // namespace tolvane::TolvaneTools
