// devicectl: the simulator settings (appearance, accessibility, VoiceOver,
// audio), the status-bar override and the location scenarios that the
// framework reads and writes, the Mac's audio devices, and the lock state of
// the real devices that lock-states.json names; the real devices themselves
// are DeviceCtlDevices.cpp's. Every answer is devicectl's JSON
// document, written where --json-output says.
#include <cmath>
#include <iostream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "Catalog.h"
#include "Commands.h"
#include "DeviceCtlAnswers.h"
#include "SimulatorHome.h"

namespace tolvane::standin {

namespace {

// Options that stand alone; every other option takes the next word.
const std::set<std::string> flagOptions{
    "--quiet", "-q", "--verbose", "-v", "--enable", "--disable", "--include-all-apps",
    "--include-wireless-pairable-devices", "--terminate-existing", "--no-color"};

struct Command {
    std::vector<std::string> path;                // "device", "info", "appearance"
    std::map<std::string, std::string> options;   // "--device" → UDID (last one wins)
    std::vector<std::string> order;               // options as given, flags included
    std::vector<std::string> extra;               // words beyond the command path
};

Command parse(const Words& words, std::size_t pathLength) {
    Command c;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word.starts_with("-") && word.size() > 1) {
            c.order.push_back(word);
            if (flagOptions.count(word)) {
                c.options[word] = "";
            } else {
                if (i + 1 >= words.size()) throw usageError(fmt::format("Error: Missing value for '{}'", word));
                c.options[word] = words[++i];
            }
        } else if (c.path.size() < pathLength) {
            c.path.push_back(word);
        } else {
            c.extra.push_back(word);
        }
    }
    return c;
}

std::optional<std::string> option(const Command& c, const std::string& longName, const std::string& shortName = "") {
    if (auto it = c.options.find(longName); it != c.options.end()) return it->second;
    if (!shortName.empty()) {
        if (auto it = c.options.find(shortName); it != c.options.end()) return it->second;
    }
    return std::nullopt;
}

json info(const Words& words, const std::string& outcome) {
    Command c = parse(words, 4);
    std::string type = "devicectl";
    for (const auto& p : c.path) type += "." + p;
    json arguments = json::array({"devicectl"});
    for (const auto& w : words) arguments.push_back(w);
    return {{"arguments", arguments},
            {"commandType", type},
            {"environment", {{"TERM", "dumb"}}},
            {"jsonVersion", 2},
            {"outcome", outcome},
            {"version", "477.29"}};
}

void emit(const Words& words, const json& document) {
    std::optional<std::string> destination;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "--json-output" || words[i] == "-j") destination = words[i + 1];
    }
    if (!destination) return;
    auto text = document.dump(2) + "\n";
    if (*destination == "-") {
        std::cout << text;
    } else {
        writeNamedText(*destination, text);
    }
}

constexpr const char* textSizes[] = {
    "extraSmall",           "small",
    "medium",               "large",
    "extraLarge",           "extraExtraLarge",
    "extraExtraExtraLarge", "accessibilityMedium",
    "accessibilityLarge",   "accessibilityExtraLarge",
    "accessibilityExtraExtraLarge", "accessibilityExtraExtraExtraLarge"};

// "accessibility-extra-large" → "accessibilityExtraLarge".
std::string camelCase(const std::string& hyphenated) {
    std::string out;
    bool upper = false;
    for (char c : hyphenated) {
        if (c == '-') {
            upper = true;
        } else {
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return out;
}

// "accessibilityExtraLarge" → "Accessibility Extra Large", as devicectl shows it.
std::string words(const std::string& camel) {
    std::string out;
    for (std::size_t i = 0; i < camel.size(); ++i) {
        char c = camel[i];
        if (i == 0) {
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (std::isupper(static_cast<unsigned char>(c))) {
            out += ' ';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

json defaultSettings() {
    return {{"userInterfaceStyle", "light"},
            {"textSize", "large"},
            {"largerAccessibilitySizes", false},
            {"reduceMotion", false},
            {"increaseContrast", false},
            {"reduceTransparency", false},
            {"showBorders", false},
            {"liquidGlassOpacity", 0.0},
            {"colorFilter", {{"enabled", false}, {"type", "grayscale"}}},
            {"voiceOver", false},
            {"volume", 50},
            {"audioOutputDevice", "systemDefault"},
            {"audioInputDevice", "systemDefault"}};
}

json audioDevices(const SimulatorHome& home) {
    auto saved = readJson(home.root() / "audio-devices.json", json());
    if (saved.is_object()) return saved;
    return {{"outputDevices", json::array({{{"uid", "BuiltInSpeakerDevice"}, {"name", "MacBook Pro Speakers"}}})},
            {"inputDevices", json::array({{{"uid", "BuiltInMicrophoneDevice"}, {"name", "MacBook Pro Microphone"}}})}};
}

class Session {
public:
    Session(SimulatorHome& home, const Words& words) : home_(home), words_(words) {}

    [[noreturn]] void fail(int code, const std::string& message) { throw devicectlFailure(words_, code, message); }

    // The simulator named by --device, booted unless `anyState`.
    Device simulator(const Command& c, bool anyState = false) {
        auto udid = option(c, "--device", "-d");
        if (!udid) fail(1, "The --device option is required.");
        auto device = home_.findDevice(*udid);
        if (!device || *udid == "booted") fail(1000, "The specified device was not found.");
        if (!anyState && !device->booted()) {
            fail(1002, fmt::format("The simulator {} isn't booted.", device->name));
        }
        return *device;
    }

    json settings(const Device& d) {
        auto saved = readJson(home_.deviceFolder(d.udid) / "settings.json", json::object());
        auto merged = defaultSettings();
        if (saved.is_object()) merged.update(saved);
        return merged;
    }
    void saveSettings(const Device& d, const json& settings) {
        writeJson(home_.deviceFolder(d.udid) / "settings.json", settings);
    }

    void succeed(const json& result) { devicectlSuccess(words_, result); }

    SimulatorHome& home_;
    const Words& words_;
};

// Options every command takes, beside its own.
bool isCommonOption(const std::string& name) {
    return name == "--device" || name == "-d" || name == "--json-output" || name == "-j" || name == "--quiet" ||
           name == "-q" || name == "--timeout" || name == "--verbose" || name == "-v";
}

bool onOff(const std::string& name, const std::string& value) {
    if (value == "on") return true;
    if (value == "off") return false;
    throw usageError(fmt::format("Error: The value '{}' is invalid for '{} <on|off>'", value, name));
}

json audioRoute(const std::string& value) {
    if (value == "systemDefault") return {{"systemDefault", json::object()}};
    return {{"device", {{"_0", value}}}};
}

void appearanceInfo(Session& s, const Command& c) {
    auto d = s.simulator(c);
    auto set = s.settings(d);
    json filterType = {{"name", words(set["colorFilter"].value("type", std::string("grayscale")))}};
    s.succeed({{"deviceIdentifier", d.udid},
               {"userInterfaceStyle", set["userInterfaceStyle"]},
               {"textSize", words(set["textSize"].get<std::string>())},
               {"largerAccessibilitySizes", set["largerAccessibilitySizes"]},
               {"reduceMotion", set["reduceMotion"]},
               {"increaseContrast", set["increaseContrast"]},
               {"reduceTransparency", set["reduceTransparency"]},
               {"showBorders", set["showBorders"]},
               {"liquidGlassOpacity", set["liquidGlassOpacity"]},
               {"colorFilter", {{"enabled", set["colorFilter"].value("enabled", false)}, {"filterType", filterType}}}});
}

void appearanceSettings(Session& s, const Command& c) {
    auto d = s.simulator(c);
    auto set = s.settings(d);
    for (const auto& name : c.order) {
        if (isCommonOption(name)) continue;
        const auto& value = c.options.at(name);
        if (name == "--mode") {
            if (value != "light" && value != "dark") {
                throw usageError(fmt::format("Error: The value '{}' is invalid for '--mode <mode>'", value));
            }
            set["userInterfaceStyle"] = value;
        } else if (name == "--text-size") {
            auto size = camelCase(value);
            if (std::find(std::begin(textSizes), std::end(textSizes), size) == std::end(textSizes)) {
                throw usageError(fmt::format("Error: The value '{}' is invalid for '--text-size <size>'", value));
            }
            set["textSize"] = size;
        } else if (name == "--larger-accessibility-sizes") {
            set["largerAccessibilitySizes"] = onOff(name, value);
        } else if (name == "--increase-contrast") {
            set["increaseContrast"] = onOff(name, value);
        } else if (name == "--reduce-motion") {
            set["reduceMotion"] = onOff(name, value);
        } else if (name == "--reduce-transparency") {
            set["reduceTransparency"] = onOff(name, value);
        } else if (name == "--show-borders") {
            set["showBorders"] = onOff(name, value);
        } else if (name == "--liquid-glass-opacity") {
            char* end = nullptr;
            double opacity = std::strtod(value.c_str(), &end);
            if (value.empty() || *end || !(opacity >= 0 && opacity <= 1)) {
                throw usageError(fmt::format("Error: The value '{}' is invalid for '--liquid-glass-opacity'", value));
            }
            set["liquidGlassOpacity"] = opacity;
        } else if (name == "--color-filter") {
            set["colorFilter"]["enabled"] = onOff(name, value);
        } else if (name == "--color-filter-type") {
            if (value != "grayscale" && value != "protanopia" && value != "deuteranopia" && value != "tritanopia") {
                throw usageError(fmt::format("Error: The value '{}' is invalid for '--color-filter-type'", value));
            }
            set["colorFilter"]["type"] = value;
        } else {
            throw usageError(fmt::format("Error: Unknown option '{}'", name));
        }
    }
    s.saveSettings(d, set);
    s.succeed({{"deviceIdentifier", d.udid}});
}

void voiceOverInfo(Session& s, const Command& c) {
    auto d = s.simulator(c);
    s.succeed({{"deviceIdentifier", d.udid}, {"enabled", s.settings(d)["voiceOver"]}});
}

void voiceOverSettings(Session& s, const Command& c) {
    auto d = s.simulator(c);
    bool enable = c.options.count("--enable") > 0;
    bool disable = c.options.count("--disable") > 0;
    if (enable == disable) throw usageError("Error: Give one of '--enable' and '--disable'");
    auto set = s.settings(d);
    set["voiceOver"] = enable;
    s.saveSettings(d, set);
    s.succeed({{"deviceIdentifier", d.udid}, {"enabled", enable}});
}

void audioInfo(Session& s, const Command& c) {
    auto d = s.simulator(c);
    auto set = s.settings(d);
    s.succeed({{"deviceIdentifier", d.udid},
               {"volume", set["volume"]},
               {"audioOutputDevice", audioRoute(set["audioOutputDevice"])},
               {"audioInputDevice", audioRoute(set["audioInputDevice"])}});
}

void audioSettings(Session& s, const Command& c) {
    auto d = s.simulator(c);
    auto set = s.settings(d);
    auto hostDevices = audioDevices(s.home_);
    auto known = [&](const char* list, const std::string& uid) {
        if (uid == "systemDefault") return true;
        for (const auto& entry : hostDevices.value(list, json::array())) {
            if (entry.is_object() && entry.value("uid", std::string()) == uid) return true;
        }
        return false;
    };
    if (auto volume = option(c, "--volume")) {
        char* end = nullptr;
        long level = std::strtol(volume->c_str(), &end, 10);
        if (volume->empty() || *end || level < 0 || level > 100) {
            throw usageError(fmt::format("Error: The value '{}' is invalid for '--volume <volume>'", *volume));
        }
        set["volume"] = level;
    }
    if (auto output = option(c, "--output-device")) {
        if (!known("outputDevices", *output)) s.fail(1, fmt::format("No audio output device has the UID {}.", *output));
        set["audioOutputDevice"] = *output;
    }
    if (auto input = option(c, "--input-device")) {
        if (!known("inputDevices", *input)) s.fail(1, fmt::format("No audio input device has the UID {}.", *input));
        set["audioInputDevice"] = *input;
    }
    s.saveSettings(d, set);
    s.succeed({{"deviceIdentifier", d.udid}});
}

void statusBar(Session& s, const Command& c, bool override) {
    auto d = s.simulator(c);
    auto set = s.settings(d);
    if (!override) {
        set.erase("statusBar");
        s.saveSettings(d, set);
        s.succeed({{"deviceIdentifier", d.udid}});
        return;
    }
    static const std::map<std::string, std::set<std::string>> choices{
        {"--battery-state", {"charging", "charged", "draining", "discharging"}},
        {"--wifi-mode", {"searching", "failed", "active", "notSupported"}},
        {"--cellular-mode", {"searching", "failed", "active", "notSupported"}},
        {"--data-network", {"hide", "wifi", "3g", "4g", "lte", "lte-a", "lte+", "5g", "5g+", "5g-uwb", "5g-uc"}},
    };
    static const std::map<std::string, std::pair<int, int>> ranges{
        {"--battery-level", {0, 100}}, {"--wifi-strength", {0, 3}}, {"--cellular-strength", {0, 4}}};
    json bar = set.value("statusBar", json::object());
    for (const auto& name : c.order) {
        if (isCommonOption(name)) continue;
        const auto& value = c.options.at(name);
        if (auto choice = choices.find(name); choice != choices.end()) {
            if (!choice->second.count(value)) {
                throw usageError(fmt::format("Error: The value '{}' is invalid for '{}'", value, name));
            }
            bar[name.substr(2)] = value;
        } else if (auto range = ranges.find(name); range != ranges.end()) {
            char* end = nullptr;
            long number = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || number < range->second.first || number > range->second.second) {
                throw usageError(fmt::format("Error: The value '{}' is invalid for '{}'", value, name));
            }
            bar[name.substr(2)] = number;
        } else if (name == "--time") {
            bar["time"] = value;
        } else {
            throw usageError(fmt::format("Error: Unknown option '{}'", name));
        }
    }
    set["statusBar"] = bar;
    s.saveSettings(d, set);
    s.succeed({{"deviceIdentifier", d.udid}});
}

void locationScenarioList(Session& s, const Command& c) {
    auto d = s.simulator(c, true);
    json scenarios = json::array();
    for (const auto& name : locationScenarios()) scenarios.push_back({{"name", name}});
    s.succeed({{"availableScenarios", scenarios}, {"deviceIdentifier", d.udid}});
}

// lock-states.json maps a real device's UDID to whether it is locked now;
// any other device isn't found.
void lockState(Session& s, const Command& c) {
    const auto udid = option(c, "--device", "-d");
    if (!udid) s.fail(1, "The --device option is required.");
    const auto states = readJson(s.home_.root() / "lock-states.json", json::object());
    if (!states.is_object() || !states.contains(*udid) || !states.at(*udid).is_boolean())
        s.fail(1000, "The specified device was not found.");
    s.succeed({{"passcodeRequired", states.at(*udid).get<bool>()}, {"unlockedSinceBoot", true}});
}

}  // namespace

ToolExit devicectlFailure(const Words& words, int code, const std::string& message) {
    ToolExit exit{1, "", fmt::format("ERROR: {} (com.apple.dt.CoreDeviceError error {} (0x{:X}))\n", message, code, code)};
    json document{{"error",
                   {{"code", code},
                    {"domain", "com.apple.dt.CoreDeviceError"},
                    {"userInfo", {{"NSLocalizedDescription", {{"string", message}}}}}}},
                  {"info", info(words, "failed")}};
    // Written now, so that the document lands where it was asked for even
    // though the failure ends the command.
    emit(words, document);
    return exit;
}

void devicectlSuccess(const Words& words, const json& result) {
    emit(words, {{"info", info(words, "success")}, {"result", result}});
}

void runDevicectl(SimulatorHome& home, const Words& words) {
    Session s(home, words);
    auto c = parse(words, 4);
    auto is = [&](std::initializer_list<const char*> path) {
        if (c.path.size() < path.size()) return false;
        std::size_t i = 0;
        for (const char* p : path) {
            if (c.path[i++] != p) return false;
        }
        return c.path.size() == path.size();
    };
    if (runDevicectlApps(home, words)) return;
    if (runDevicectlDevices(home, words)) return;
    if (runDevicectlPairing(home, words)) return;
    if (is({"list", "audioDevices"})) return s.succeed(audioDevices(home));
    if (is({"device", "info", "appearance"})) return appearanceInfo(s, c);
    if (is({"device", "info", "voiceover"})) return voiceOverInfo(s, c);
    if (is({"device", "info", "audio"})) return audioInfo(s, c);
    if (is({"device", "info", "lockState"})) return lockState(s, c);
    if (is({"device", "settings", "appearance"})) return appearanceSettings(s, c);
    if (is({"device", "settings", "voiceover"})) return voiceOverSettings(s, c);
    if (is({"device", "settings", "audio"})) return audioSettings(s, c);
    if (c.path.size() == 4 && c.path[0] == "device" && c.path[1] == "simulate") {
        if (c.path[2] == "statusBar" && c.path[3] == "override") return statusBar(s, c, true);
        if (c.path[2] == "statusBar" && c.path[3] == "clear") return statusBar(s, c, false);
        if (c.path[2] == "location" && c.path[3] == "list") return locationScenarioList(s, c);
    }
    std::string given;
    for (const auto& p : c.path) given += (given.empty() ? "" : " ") + p;
    throw usageError(fmt::format("Error: Unexpected argument '{}'", given));
}

}  // namespace tolvane::standin
