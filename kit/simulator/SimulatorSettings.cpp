#include "simulator/SimulatorSettings.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::DeviceCtl {

using nlohmann::json;

namespace {

bool isTextSize(std::string_view name) {
    return std::find(DeviceSettings::textSizes.begin(), DeviceSettings::textSizes.end(), name) !=
           DeviceSettings::textSizes.end();
}

// "Accessibility Extra Large" → "accessibilityExtraLarge", when that is one
// of the sizes.
std::optional<std::string> textSize(const std::string& words) {
    std::string name;
    std::size_t start = 0;
    while (start < words.size()) {
        auto end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        if (end > start) {
            std::u32string word = text::toUTF32(text::lowercased(words.substr(start, end - start)));
            if (!name.empty()) word = text::toUTF32(text::uppercased(text::fromUTF32(word.substr(0, 1)))) + word.substr(1);
            name += text::fromUTF32(word);
        }
        start = end + 1;
    }
    if (!isTextSize(name)) return std::nullopt;
    return name;
}

// A Boolean, or an object whose "enabled" is one.
std::optional<bool> switchValue(const json& answer, const char* key) {
    const json* value = jsonmember::find(answer, key);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    return jsonmember::flag(*value, "enabled");
}

std::optional<DeviceSettings::ColorFilter> colorFilter(const json& answer) {
    const json* filter = jsonmember::find(answer, "colorFilter");
    if (!filter || !filter->is_object()) return std::nullopt;
    if (jsonmember::flag(*filter, "enabled") == false) return DeviceSettings::ColorFilter::off;
    auto name = jsonmember::text(jsonmember::object(*filter, "filterType"), "name");
    if (!name) return std::nullopt;
    // "none" is the raw value of off.
    return fromRawValue<DeviceSettings::ColorFilter>(text::lowercased(*name));
}

std::optional<DeviceSettings::AudioRoute> audioRoute(const json& answer, const char* key) {
    const json* route = jsonmember::find(answer, key);
    if (!route || !route->is_object()) return std::nullopt;
    if (route->contains("systemDefault")) return DeviceSettings::AudioRoute::system();
    if (auto uid = jsonmember::text(jsonmember::object(*route, "device"), "_0"))
        return DeviceSettings::AudioRoute::device(*uid);
    return std::nullopt;
}

const char* onOff(bool value) { return value ? "on" : "off"; }

// "accessibilityExtraLarge" → "accessibility-extra-large".
std::string hyphenated(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            out += '-';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

std::string routeWord(const DeviceSettings::AudioRoute& route) {
    return route.deviceUID ? *route.deviceUID : "systemDefault";
}

std::vector<HostAudioDevice> audioDevices(const json& result, const char* key) {
    std::vector<HostAudioDevice> devices;
    const json* list = jsonmember::find(result, key);
    if (!list || !list->is_array()) return devices;
    for (const auto& entry : *list) {
        auto uid = jsonmember::text(entry, "uid");
        if (!uid) continue;
        devices.push_back({*uid, jsonmember::text(entry, "name").value_or(*uid)});
    }
    return devices;
}

}  // namespace

DeviceSettings settingsFromAnswers(const json* appearance, const json* voiceOver, const json* audio) {
    static const json empty = json::object();
    const json& a = appearance ? *appearance : empty;
    DeviceSettings settings;
    if (auto style = jsonmember::text(a, "userInterfaceStyle"))
        settings.appearance = fromRawValue<DeviceSettings::Appearance>(*style);
    if (auto size = jsonmember::text(a, "textSize")) settings.textSize = textSize(*size);
    settings.reduceMotion = switchValue(a, "reduceMotion");
    settings.increaseContrast = switchValue(a, "increaseContrast");
    settings.reduceTransparency = switchValue(a, "reduceTransparency");
    settings.showBorders = switchValue(a, "showBorders");
    if (const json* opacity = jsonmember::find(a, "liquidGlassOpacity"); opacity && opacity->is_number())
        settings.liquidGlassOpacity = std::round(opacity->get<double>() * 1000) / 1000;
    settings.colorFilter = colorFilter(a);
    if (voiceOver) settings.voiceOver = jsonmember::flag(*voiceOver, "enabled");
    if (audio) {
        if (const json* volume = jsonmember::find(*audio, "volume"); volume && volume->is_number())
            settings.volume = static_cast<std::int64_t>(std::trunc(volume->get<double>()));
        settings.audioOutput = audioRoute(*audio, "audioOutputDevice");
        settings.audioInput = audioRoute(*audio, "audioInputDevice");
    }
    return settings;
}

std::vector<std::string> appearanceArguments(const DeviceSettings& s) {
    std::vector<std::string> words;
    if (s.appearance)
        words.insert(words.end(), {"--mode", s.appearance == DeviceSettings::Appearance::dark ? "dark" : "light"});
    if (s.textSize && isTextSize(*s.textSize)) {
        if (s.textSize->starts_with("accessibility"))
            words.insert(words.end(), {"--larger-accessibility-sizes", "on"});
        words.insert(words.end(), {"--text-size", hyphenated(*s.textSize)});
    }
    if (s.increaseContrast) words.insert(words.end(), {"--increase-contrast", onOff(*s.increaseContrast)});
    if (s.reduceMotion) words.insert(words.end(), {"--reduce-motion", onOff(*s.reduceMotion)});
    if (s.reduceTransparency) words.insert(words.end(), {"--reduce-transparency", onOff(*s.reduceTransparency)});
    if (s.showBorders) words.insert(words.end(), {"--show-borders", onOff(*s.showBorders)});
    if (s.liquidGlassOpacity) {
        double opacity = *s.liquidGlassOpacity <= 0 ? 0 : *s.liquidGlassOpacity > 1 ? 1 : *s.liquidGlassOpacity;
        words.insert(words.end(), {"--liquid-glass-opacity", formatFixed(opacity, 2)});
    }
    if (s.colorFilter) {
        if (*s.colorFilter == DeviceSettings::ColorFilter::off)
            words.insert(words.end(), {"--color-filter", "off"});
        else
            words.insert(words.end(),
                         {"--color-filter", "on", "--color-filter-type", std::string(rawValue(*s.colorFilter))});
    }
    return words;
}

std::vector<std::string> audioArguments(const DeviceSettings& s) {
    std::vector<std::string> words;
    if (s.volume) words.insert(words.end(), {"--volume", std::to_string(std::clamp<std::int64_t>(*s.volume, 0, 100))});
    if (s.audioOutput) words.insert(words.end(), {"--output-device", routeWord(*s.audioOutput)});
    if (s.audioInput) words.insert(words.end(), {"--input-device", routeWord(*s.audioInput)});
    return words;
}

DeviceSettings simulatorSettings(const std::string& udid) {
    auto query = [&udid](const char* what) {
        return Task<json>::child([udid, what] { return run({"device", "info", what, "--device", udid}, 20); },
                                 "tolvane.simulator-settings");
    };
    auto appearance = query("appearance");
    auto voiceOver = query("voiceover");
    auto audio = query("audio");
    struct Outcome {
        std::optional<json> answer;
        std::exception_ptr error;
    };
    auto outcome = [](const Task<json>& task) {
        try {
            return Outcome{task.value(), nullptr};
        } catch (...) {
            return Outcome{std::nullopt, std::current_exception()};
        }
    };
    auto a = outcome(appearance), v = outcome(voiceOver), s = outcome(audio);
    this_task::checkCancellation();
    if (a.error && v.error && s.error) std::rethrow_exception(a.error);
    return settingsFromAnswers(a.answer ? &*a.answer : nullptr, v.answer ? &*v.answer : nullptr,
                               s.answer ? &*s.answer : nullptr);
}

void applySimulatorSettings(const DeviceSettings& settings, const std::string& udid) {
    auto command = [&udid](const char* what, const std::vector<std::string>& arguments) {
        std::vector<std::string> words{"device", "settings", what, "--device", udid};
        words.insert(words.end(), arguments.begin(), arguments.end());
        run(words, 30);
    };
    if (auto words = appearanceArguments(settings); !words.empty()) command("appearance", words);
    if (settings.voiceOver) command("voiceover", {*settings.voiceOver ? "--enable" : "--disable"});
    if (auto words = audioArguments(settings); !words.empty()) command("audio", words);
}

HostAudioDevices hostAudioDevices() {
    auto result = run({"list", "audioDevices"}, 20);
    return {audioDevices(result, "outputDevices"), audioDevices(result, "inputDevices")};
}

}  // namespace tolvane::DeviceCtl
