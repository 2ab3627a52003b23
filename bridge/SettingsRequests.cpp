#include "SettingsRequests.h"

#include <array>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "ErrorDescription.h"
#include "RequestStep.h"
#include "foundation/Json.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/CoreDeviceControl.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"

namespace tolvane::bridge::requests {

namespace {

namespace cds = quellink::coredevice;
using Kind = Setting::Kind;

constexpr std::string_view configurationName = "com.apple.coredevice.configuration";
constexpr std::string_view actionPrefix = "com.apple.coredevice.action.";
constexpr auto actionLimit = std::chrono::seconds(5);
constexpr auto writeLimit = std::chrono::seconds(10);
constexpr const char* deviceSilent = "the device didn't answer";
constexpr const char* largerSizes = "Larger Accessibility Sizes: ";

struct Filter {
    const char* json;
    const char* device;
};
constexpr std::array<Filter, 4> filters{{{"grayscale", "Grayscale"},
                                         {"protanopia", "Protanopia"},
                                         {"deuteranopia", "Deuteranopia"},
                                         {"tritanopia", "Tritanopia"}}};

struct SettingName {
    Kind kind;
    const char* variant;
    const char* key;  // in the request and in the settings object
};
constexpr std::array<SettingName, 10> settingNames{{
    {Kind::appearance, "Appearance", "appearance"},
    {Kind::textSize, "TextSize", "text_size"},
    {Kind::reduceMotion, "ReduceMotion", "reduce_motion"},
    {Kind::increaseContrast, "IncreaseContrast", "increase_contrast"},
    {Kind::reduceTransparency, "ReduceTransparency", "reduce_transparency"},
    {Kind::showBorders, "ShowBorders", "show_borders"},
    {Kind::voiceOver, "VoiceOver", "voice_over"},
    {Kind::liquidGlassOpacity, "LiquidGlassOpacity", "liquid_glass_opacity"},
    {Kind::colorFilter, "ColorFilter", "color_filter"},
    {Kind::largerSizes, "LargerSizes", "larger_sizes"},
}};

const SettingName& nameOf(Kind kind) { return settingNames[static_cast<std::size_t>(kind)]; }

// The library's on/off settings: (object key, action tail, section key).
struct Switch {
    const char* key;
    const char* tail;
    const char* section;
};
constexpr std::array<Switch, 4> librarySwitches{{
    {"reduce_motion", "reducemotion", "reduceMotion"},
    {"increase_contrast", "deviceincreasecontrast", "increaseContrast"},
    {"reduce_transparency", "reducetransparency", "reduceTransparency"},
    {"show_borders", "showborders", "showBorders"},
}};

const Switch* switchFor(std::string_view key) {
    for (const auto& each : librarySwitches)
        if (key == each.key) return &each;
    return nullptr;
}

std::string action(std::string_view tail) { return std::string(actionPrefix) + std::string(tail); }

const PropertyList* member(const PropertyList& value, std::string_view key) {
    const auto* dictionary = value.dictionary();
    return dictionary ? dictionary->find(key) : nullptr;
}

// The description the device gave of a failure, else its diagnostic form;
// a cancellation goes on up.
std::string deviceText(const std::exception_ptr& failure) {
    const std::string text = libraryDiagnostic(failure);
    return errorDescription(text).value_or(text);
}

bool onlyLetters(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

std::string opacityText(double value) {
    // Shortest round trip with a fraction ("1.0"); tiny values in exponent
    // form without padding ("5e-5").
    std::string text = formatDouble(value, true);
    const auto e = text.find('e');
    if (e == std::string::npos) return text;
    std::string exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

// A read that gave up (a library error or an answer of another shape)
// leaves its member out; a cancellation goes on up.
void dropFailure(const std::exception_ptr& failure) { (void)libraryDiagnostic(failure); }

// One read through the library client: the member's value, nothing when
// the answer doesn't have its shape.
quellink::Awaitable<std::optional<nlohmann::json>> libraryRead(cds::ConfigurationServiceClient& client,
                                                               const std::string& key) {
    if (const Switch* each = switchFor(key)) {
        const bool on = co_await client.getEnabled(action(std::string("get") + each->tail), each->section);
        co_return nlohmann::json(on);
    }
    if (key == "appearance") {
        const PropertyList output = co_await client.invoke(action("getuserinterfacestyle"));
        const auto* style = member(output, "style");
        if (style && style->string() && (*style->string() == "light" || *style->string() == "dark"))
            co_return nlohmann::json(*style->string());
        co_return std::nullopt;
    }
    if (key == "text_size") {
        const PropertyList output = co_await client.invoke(action("getdevicetextsize"));
        const auto* textSize = member(output, "textSize");
        const auto* size = textSize ? member(*textSize, "size") : nullptr;
        const auto* sizes = size ? size->dictionary() : nullptr;
        if (!sizes || sizes->begin() == sizes->end()) co_return std::nullopt;
        co_return nlohmann::json(sizes->begin()->first);
    }
    // color_filter
    const PropertyList output = co_await client.invoke(action("getcolorfilter"));
    const auto* filter = member(output, "colorFilter");
    const auto* enabled = filter ? member(*filter, "enabled") : nullptr;
    if (!enabled || !enabled->boolean()) co_return std::nullopt;
    const auto* type = member(*filter, "filterType");
    const auto* name = type ? member(*type, "name") : nullptr;
    std::optional<std::string> deviceName;
    if (name && name->string()) deviceName = *name->string();
    auto named = colorFilterName(*enabled->boolean(), deviceName);
    if (!named) co_return std::nullopt;
    co_return nlohmann::json(*named);
}

// One read through a raw client, connected at the first raw read and
// dropped after a failure; nothing on any failure.
quellink::Awaitable<std::optional<PropertyList>> rawRead(std::optional<cds::CoreDeviceServiceClient>& slot,
                                                         const session::Tunnel& connection, std::string_view tail) {
    std::exception_ptr failure;
    try {
        if (!slot) slot.emplace(co_await coreDevice(connection, configurationName));
        PropertyList empty;
        co_return co_await invokeConfiguration(*slot, tail, empty);
    } catch (...) {
        failure = std::current_exception();
    }
    dropFailure(failure);
    slot.reset();
    co_return std::nullopt;
}

std::optional<nlohmann::json> rawMember(const std::string& key, const PropertyList& output) {
    const char* section = key == "voice_over" ? "voiceOverConfiguration"
                          : key == "increase_contrast" ? "increaseContrast"
                                                        : "configuration";
    const auto* inner = member(output, section);
    if (!inner) return std::nullopt;
    if (key == "liquid_glass_opacity") {
        const auto* opacity = member(*inner, "opacity");
        if (!opacity || !opacity->real()) return std::nullopt;
        // Half away from zero, to three places.
        return nlohmann::json(std::round(*opacity->real() * 1000) / 1000);
    }
    const auto* enabled = member(*inner, "enabled");
    if (!enabled || !enabled->boolean()) return std::nullopt;
    return nlohmann::json(*enabled->boolean());
}

const char* rawTail(const std::string& key) {
    if (key == "voice_over") return "getvoiceover";
    if (key == "increase_contrast") return "getdeviceincreasecontrast";
    if (key == "liquid_glass_opacity") return "getliquidglassconfiguration";
    return nullptr;
}

bool isLibraryKey(const std::string& key) {
    return key == "appearance" || key == "text_size" || key == "reduce_motion" || key == "reduce_transparency" ||
           key == "show_borders" || key == "color_filter";
}

quellink::Awaitable<cds::ConfigurationServiceClient> connectConfiguration(const session::Tunnel& connection) {
    Link link = connection.link;
    co_return co_await namedStep("configuration: ", connection.rsd.connect<cds::ConfigurationServiceClient>(link));
}

// Larger Accessibility Sizes are on before an accessibility text size is
// written; true when this request switched them on.
quellink::Awaitable<bool> ensureLargerSizes(const session::Tunnel& connection) {
    PropertyList answer;
    try {
        PropertyList empty;
        answer = co_await configurationAction(connection, "getlargeraccessibilitysizesenabled", empty);
    } catch (const StepFailure& failure) {
        throw StepFailure(largerSizes + failure.text());
    }
    const auto* enabled = member(answer, "enabled");
    if (!enabled || !enabled->boolean()) throw StepFailure(std::string(largerSizes) + "unexpected answer");
    if (*enabled->boolean()) co_return false;
    co_await setLargerSizes(connection, true);
    co_return true;
}

}  // namespace

quellink::Awaitable<cds::CoreDeviceServiceClient> coreDevice(const session::Tunnel& connection, std::string_view name) {
    const auto found = connection.rsd.services.find(std::string(name));
    if (found == connection.rsd.services.end()) throw StepFailure(std::string(name) + " is not available on this device");
    Link link = connection.link;
    const std::string prefix = std::string(name) + ": ";
    auto stream = co_await namedStep(prefix.c_str(), link.connectToServicePort(found->second.port));
    co_return co_await namedStep(prefix.c_str(), cds::CoreDeviceServiceClient::create(std::move(stream)));
}

quellink::Awaitable<PropertyList> invokeConfiguration(cds::CoreDeviceServiceClient& client, std::string_view tail,
                                                      const PropertyList& input) {
    const PropertyList sent = input.dictionary() ? input : PropertyList(PlistDictionary());
    const std::string identifier = action(tail);
    std::optional<PropertyList> output;
    std::exception_ptr failure;
    try {
        output = co_await quellink::withTimeout(client.invokeActionWithPlist(identifier, sent), actionLimit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw StepFailure(deviceText(failure));
    if (!output) throw StepFailure(deviceSilent);
    co_return std::move(*output);
}

quellink::Awaitable<PropertyList> configurationAction(const session::Tunnel& connection, std::string_view tail,
                                                      const PropertyList& input) {
    auto client = co_await coreDevice(connection, configurationName);
    co_return co_await invokeConfiguration(client, tail, input);
}

quellink::Awaitable<void> setLargerSizes(const session::Tunnel& connection, bool enabled) {
    try {
        const PropertyList input(PlistDictionary{{"enabled", enabled}});
        co_await configurationAction(connection, "setlargeraccessibilitysizesenabled", input);
    } catch (const StepFailure& failure) {
        throw StepFailure(largerSizes + failure.text());
    }
}

std::optional<std::string> Setting::key() const {
    if (kind == Kind::largerSizes) return std::nullopt;
    return nameOf(kind).key;
}

std::string Setting::debugText() const {
    std::string payload;
    switch (kind) {
        case Kind::appearance:
            payload = text == "dark" ? "Dark" : "Light";
            break;
        case Kind::textSize:
            payload = "\"" + text + "\"";
            break;
        case Kind::liquidGlassOpacity:
            payload = opacityText(opacity);
            break;
        case Kind::colorFilter:
            payload = filter ? "Some(\"" + *filter + "\")" : "None";
            break;
        default:
            payload = on ? "true" : "false";
    }
    return std::string(nameOf(kind).variant) + "(" + payload + ")";
}

std::optional<std::string> colorFilterName(bool enabled, const std::optional<std::string>& deviceName) {
    if (!enabled) return "none";
    if (!deviceName) return std::nullopt;
    for (const auto& each : filters)
        if (*deviceName == each.device) return std::string(each.json);
    return std::nullopt;
}

std::vector<Setting> settingsChanges(const nlohmann::json& request) {
    std::vector<Setting> changes;
    if (!request.is_object()) throw StepFailure("nothing to change");
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = request.find(key);
        if (found == request.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    if (auto appearance = text("appearance")) {
        if (*appearance != "light" && *appearance != "dark")
            throw StepFailure("unknown appearance '" + *appearance + "' (light or dark)");
        changes.push_back(Setting{Kind::appearance, false, *appearance, 0, std::nullopt});
    }
    if (auto size = text("text_size")) {
        if (!onlyLetters(*size)) throw StepFailure("unknown text size '" + *size + "'");
        changes.push_back(Setting{Kind::textSize, false, *size, 0, std::nullopt});
    }
    for (Kind kind : {Kind::reduceMotion, Kind::increaseContrast, Kind::reduceTransparency, Kind::showBorders,
                      Kind::voiceOver, Kind::largerSizes}) {
        const auto found = request.find(nameOf(kind).key);
        if (found != request.end() && found->is_boolean())
            changes.push_back(Setting{kind, found->get<bool>(), {}, 0, std::nullopt});
    }
    if (const auto opacity = request.find("liquid_glass_opacity"); opacity != request.end() && !opacity->is_null()) {
        const bool usable = opacity->is_number() && opacity->get<double>() >= 0 && opacity->get<double>() <= 1;
        if (!usable) throw StepFailure("liquid_glass_opacity " + opacity->dump() + " isn't from 0 to 1");
        changes.push_back(Setting{Kind::liquidGlassOpacity, false, {}, opacity->get<double>(), std::nullopt});
    }
    if (auto name = text("color_filter")) {
        Setting change{Kind::colorFilter, false, {}, 0, std::nullopt};
        if (*name != "none") {
            for (const auto& each : filters)
                if (*name == each.json) change.filter = each.device;
            if (!change.filter)
                throw StepFailure("unknown color filter '" + *name +
                                  "' (none, grayscale, protanopia, deuteranopia or tritanopia)");
        }
        changes.push_back(std::move(change));
    }
    if (changes.empty()) throw StepFailure("nothing to change");
    return changes;
}

quellink::Awaitable<nlohmann::json> readSettings(cds::ConfigurationServiceClient& client,
                                                 const session::Tunnel& connection, std::vector<std::string> keys) {
    nlohmann::json settings = nlohmann::json::object();
    std::optional<cds::CoreDeviceServiceClient> raw;
    for (const std::string& key : keys) {
        if (const char* tail = rawTail(key)) {
            if (auto output = co_await rawRead(raw, connection, tail))
                if (auto value = rawMember(key, *output)) settings[key] = std::move(*value);
            continue;
        }
        if (!isLibraryKey(key)) continue;
        std::optional<std::optional<nlohmann::json>> read;
        std::exception_ptr failure;
        try {
            read = co_await quellink::withTimeout(libraryRead(client, key), actionLimit);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            dropFailure(failure);
            continue;
        }
        // A configuration service that doesn't answer isn't asked again.
        if (!read) break;
        if (*read) settings[key] = std::move(**read);
    }
    co_return settings;
}

quellink::Awaitable<void> applySetting(cds::ConfigurationServiceClient& client, const Setting& change) {
    switch (change.kind) {
        case Kind::appearance: {
            const PropertyList input(PlistDictionary{{"style", change.text}});
            co_await client.invokeWith(action("setuserinterfacestyle"), input);
            co_return;
        }
        case Kind::textSize: {
            PlistDictionary size;
            size.set(change.text, PlistDictionary());
            const PropertyList input(PlistDictionary{{"textSize", PlistDictionary{{"size", size}}}});
            co_await client.invokeWith(action("setdevicetextsize"), input);
            co_return;
        }
        case Kind::liquidGlassOpacity: {
            // The device keeps the opacity in single precision.
            const double opacity = static_cast<double>(static_cast<float>(change.opacity));
            const PropertyList input(PlistDictionary{{"configuration", PlistDictionary{{"opacity", opacity}}}});
            co_await client.invokeWith(action("setliquidglassconfiguration"), input);
            co_return;
        }
        case Kind::colorFilter: {
            PlistDictionary filter{{"enabled", change.filter.has_value()}};
            if (change.filter) filter.set("filterType", PlistDictionary{{"name", *change.filter}});
            const PropertyList input(PlistDictionary{{"colorFilter", filter}});
            co_await client.invokeWith(action("setcolorfilter"), input);
            co_return;
        }
        default:
            break;
    }
    const Switch* each = switchFor(nameOf(change.kind).key);
    if (!each) throw StepFailure(change.debugText() + " isn't written through the configuration client");
    co_await client.setEnabled(action(std::string("set") + each->tail), each->section, change.on);
}

quellink::Awaitable<nlohmann::json> getSettings(const session::Tunnel& connection) {
    auto client = co_await connectConfiguration(connection);
    std::vector<std::string> keys{"appearance",          "text_size",  "reduce_motion",
                                  "increase_contrast",   "reduce_transparency", "show_borders",
                                  "voice_over",          "liquid_glass_opacity", "color_filter"};
    co_return co_await readSettings(client, connection, std::move(keys));
}

quellink::Awaitable<nlohmann::json> setSettings(const session::Tunnel& connection, const nlohmann::json& request) {
    const std::vector<Setting> changes = settingsChanges(request);
    auto client = co_await connectConfiguration(connection);
    bool turnedOn = false;
    for (const Setting& change : changes) {
        if (change.kind == Kind::textSize && change.text.rfind("accessibility", 0) == 0)
            turnedOn = (co_await ensureLargerSizes(connection)) || turnedOn;
        if (change.kind == Kind::voiceOver) {
            try {
                const PropertyList input(PlistDictionary{{"voiceOverConfiguration", PlistDictionary{{"enabled", change.on}}}});
                co_await configurationAction(connection, "setvoiceover", input);
            } catch (const StepFailure& failure) {
                throw StepFailure("VoiceOver: " + failure.text());
            }
            continue;
        }
        if (change.kind == Kind::largerSizes) {
            co_await setLargerSizes(connection, change.on);
            continue;
        }
        bool written = false;
        std::exception_ptr failure;
        try {
            written = co_await quellink::withTimeout(applySetting(client, change), writeLimit);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) throw StepFailure(change.debugText() + ": " + deviceText(failure));
        if (!written) throw StepFailure(change.debugText() + ": " + deviceSilent);
    }
    std::vector<std::string> keys;
    for (const Setting& change : changes)
        if (auto key = change.key()) keys.push_back(*key);
    nlohmann::json settings = co_await readSettings(client, connection, std::move(keys));
    if (turnedOn) settings["larger_sizes_turned_on"] = true;
    co_return settings;
}

}  // namespace tolvane::bridge::requests
