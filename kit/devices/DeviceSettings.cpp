/*
 * Lists, combines and converts device settings whose fields may each be absent. One walk over the
 * fields pairs each setting with its member pointer and drives both present() and merging(), so
 * fields of different types share one piece of code. The JSON pair is written out by key instead,
 * with the truth values going through one key table that both directions use. Sound settings take
 * part in the walk but have no JSON keys.
 */
#include "devices/DeviceSettings.h"

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {
using S = DeviceSettings::Setting;
// Titles for display, kept apart from the raw values: volume is titled "Sound" here, while its raw
// value is "volume".
constexpr EnumTable<S, std::string_view, 12> settingTitles{{{
    {S::appearance, "Appearance"},
    {S::textSize, "Text Size"},
    {S::reduceMotion, "Reduce Motion"},
    {S::increaseContrast, "Increase Contrast"},
    {S::reduceTransparency, "Reduce Transparency"},
    {S::showBorders, "Show Borders"},
    {S::voiceOver, "VoiceOver"},
    {S::liquidGlass, "Liquid Glass"},
    {S::colorFilter, "Color Filter"},
    {S::volume, "Sound"},
    {S::audioOutput, "Sound Output"},
    {S::audioInput, "Sound Input"},
}}};

// The five truth-value settings and their keys in the object form.
struct FlagKey {
    // A member pointer names the field without an object, so json() can read through it and
    // fromJson() can write through it.
    std::optional<bool> DeviceSettings::*field;
    const char* key;
};
constexpr FlagKey flagKeys[] = {
    {&DeviceSettings::reduceMotion, "reduce_motion"},
    {&DeviceSettings::increaseContrast, "increase_contrast"},
    {&DeviceSettings::reduceTransparency, "reduce_transparency"},
    {&DeviceSettings::showBorders, "show_borders"},
    {&DeviceSettings::voiceOver, "voice_over"},
};

// A missing key and a value that isn't a string both give nothing. The type test must come before
// get_ref, which throws on a mismatch.
template <class E>
std::optional<E> rawFrom(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return fromRawValue<E>(std::string_view(it->get_ref<const std::string&>()));
}

// Calls f(setting, member pointer) for every field, in declaration order.
template <class F>
void forEachField(F&& f) {
    // The member pointers have different types, so f must accept any of them, as a lambda with an
    // auto parameter does. A field left out of this list would be missed by present() and dropped
    // by merging().
    f(S::appearance, &DeviceSettings::appearance);
    f(S::textSize, &DeviceSettings::textSize);
    f(S::reduceMotion, &DeviceSettings::reduceMotion);
    f(S::increaseContrast, &DeviceSettings::increaseContrast);
    f(S::reduceTransparency, &DeviceSettings::reduceTransparency);
    f(S::showBorders, &DeviceSettings::showBorders);
    f(S::voiceOver, &DeviceSettings::voiceOver);
    f(S::liquidGlass, &DeviceSettings::liquidGlassOpacity);
    f(S::colorFilter, &DeviceSettings::colorFilter);
    f(S::volume, &DeviceSettings::volume);
    f(S::audioOutput, &DeviceSettings::audioOutput);
    f(S::audioInput, &DeviceSettings::audioInput);
}
}  // namespace

std::string_view title(DeviceSettings::Setting setting) { return settingTitles.raw(setting); }

const std::set<DeviceSettings::Setting>& DeviceSettings::deviceSettings() {
    static const std::set<Setting> settings{S::appearance,       S::textSize,           S::reduceMotion,
                                            S::increaseContrast, S::reduceTransparency, S::showBorders,
                                            S::voiceOver,        S::liquidGlass,        S::colorFilter};
    return settings;
}

std::set<DeviceSettings::Setting> DeviceSettings::present() const {
    std::set<Setting> out;
    forEachField([&](Setting setting, auto field) {
        // Tests whether the optional holds a value, not the value itself: reduceMotion set to
        // false still counts as present.
        if (this->*field) out.insert(setting);
    });
    return out;
}

DeviceSettings DeviceSettings::merging(const DeviceSettings& other) const {
    DeviceSettings out;
    // Presence decides, not truth: volume 0 here wins over 50 in the other, and a field absent in
    // both stays absent.
    forEachField([&](Setting, auto field) { out.*field = (this->*field) ? this->*field : other.*field; });
    return out;
}

nlohmann::json DeviceSettings::json() const {
    // Starts as an object because a default json value is null; a record without fields thus gives
    // {}. Absent fields get no key at all.
    auto j = nlohmann::json::object();
    if (appearance) j["appearance"] = std::string(rawValue(*appearance));
    if (textSize) j["text_size"] = *textSize;
    for (const auto& flag : flagKeys)
        if (const auto& value = this->*flag.field) j[flag.key] = *value;
    if (liquidGlassOpacity) j["liquid_glass_opacity"] = *liquidGlassOpacity;
    // The off filter is written as "none", which tells a filter switched off from one that was not
    // read.
    if (colorFilter) j["color_filter"] = std::string(rawValue(*colorFilter));
    return j;
}

DeviceSettings DeviceSettings::fromJson(const nlohmann::json& json) {
    DeviceSettings out;
    if (!json.is_object()) return out;
    out.appearance = rawFrom<Appearance>(json, "appearance");
    if (auto it = json.find("text_size"); it != json.end() && it->is_string()) out.textSize = it->get<std::string>();
    // Only real JSON booleans are taken; 1 or "true" leaves the field absent.
    for (const auto& flag : flagKeys)
        if (auto it = json.find(flag.key); it != json.end() && it->is_boolean()) out.*flag.field = it->get<bool>();
    // Integers are numbers too, so 1 is read as 1.0.
    if (auto it = json.find("liquid_glass_opacity"); it != json.end() && it->is_number())
        out.liquidGlassOpacity = it->get<double>();
    out.colorFilter = rawFrom<ColorFilter>(json, "color_filter");
    return out;
}

}  // namespace tolvane
