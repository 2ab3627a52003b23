#pragma once
// "get_settings" and "set_settings": a device's appearance and
// accessibility settings through its CoreDevice configuration service,
// over the request's link. The library's configuration client serves the
// settings it has operations for; a raw CoreDevice client opened here
// serves VoiceOver, Increase Contrast, Liquid Glass and Larger
// Accessibility Sizes. Also the one way requests connect any CoreDevice
// service by its RSD name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ConnectionAttempt.h"
#include "protocols/quellink/Async.h"

namespace tolvane {
class PropertyList;
}

namespace tolvane::quellink::coredevice {
class CoreDeviceServiceClient;
class ConfigurationServiceClient;
}  // namespace tolvane::quellink::coredevice

namespace tolvane::bridge::requests {

// A CoreDevice client on the service of that RSD name. Throws StepFailure:
// "<name> is not available on this device", or the name, ": " and the
// library error.
quellink::Awaitable<quellink::coredevice::CoreDeviceServiceClient> coreDevice(const session::Tunnel& connection,
                                                                              std::string_view name);

// The configuration action "com.apple.coredevice.action.<tail>" with the
// input (an empty dictionary when it isn't one), within 5 seconds. Throws
// StepFailure: "the device didn't answer", or the device's description of
// the error (else the error's diagnostic form).
quellink::Awaitable<PropertyList> invokeConfiguration(quellink::coredevice::CoreDeviceServiceClient& client,
                                                      std::string_view tail, const PropertyList& input);
// The same on a raw client of its own.
quellink::Awaitable<PropertyList> configurationAction(const session::Tunnel& connection, std::string_view tail,
                                                      const PropertyList& input);
// Larger Accessibility Sizes on or off; throws StepFailure
// ("Larger Accessibility Sizes: …").
quellink::Awaitable<void> setLargerSizes(const session::Tunnel& connection, bool enabled);

// One requested change.
struct Setting {
    enum class Kind {
        appearance,          // text: "light" or "dark"
        textSize,            // text: the size's name
        reduceMotion,        // on
        increaseContrast,    // on
        reduceTransparency,  // on
        showBorders,         // on
        voiceOver,           // on
        liquidGlassOpacity,  // opacity, 0 to 1
        colorFilter,         // filter: the device's filter name, none for off
        largerSizes,         // on
    };
    Kind kind = Kind::appearance;
    bool on = false;
    std::string text;
    double opacity = 0;
    std::optional<std::string> filter;

    bool operator==(const Setting&) const = default;
    // The settings object's member the change is read back as; none for
    // larger sizes.
    std::optional<std::string> key() const;
    // "ReduceMotion(true)", "TextSize(\"large\")", "LiquidGlassOpacity(1.0)",
    // "ColorFilter(Some(\"Grayscale\"))", "ColorFilter(None)".
    std::string debugText() const;
};

// The changes a "set_settings" request asks for, in the order they are
// applied; throws StepFailure (the member's refusal, "nothing to change").
std::vector<Setting> settingsChanges(const nlohmann::json& request);
// The request's name of a colour filter reading: "none" when off, the
// table's name of a known filter, else nothing.
std::optional<std::string> colorFilterName(bool enabled, const std::optional<std::string>& deviceName);

// The settings object's members of these keys, in that order; a read that
// fails leaves its member out, and the first library read that times out
// ends the reading.
quellink::Awaitable<nlohmann::json> readSettings(quellink::coredevice::ConfigurationServiceClient& client,
                                                 const session::Tunnel& connection, std::vector<std::string> keys);
// Writes one change through the library client (not VoiceOver or larger
// sizes, which go through a raw client); the library error goes on up.
quellink::Awaitable<void> applySetting(quellink::coredevice::ConfigurationServiceClient& client, const Setting& change);

// "get_settings": the settings object.
quellink::Awaitable<nlohmann::json> getSettings(const session::Tunnel& connection);
// "set_settings": the settings object of what was changed, read back.
quellink::Awaitable<nlohmann::json> setSettings(const session::Tunnel& connection, const nlohmann::json& request);

}  // namespace tolvane::bridge::requests
