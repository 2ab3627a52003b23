#include "simulator/SimulatorDisplayInfo.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "foundation/Paths.h"
#include "foundation/PointSizes.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "protocols/plist/PropertyList.h"
#include "simulator/CoreSimulatorCalls.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorServiceConnection.h"

namespace tolvane {

namespace {

using priv::XpcValue;

// Any double, int64 or uint64.
std::optional<double> number(const XpcValue* value) {
    if (!value) return std::nullopt;
    if (auto real = value->asDouble()) return real;
    if (auto signedValue = value->asInt64()) return static_cast<double>(*signedValue);
    if (auto unsignedValue = value->asUint64()) return static_cast<double>(*unsignedValue);
    return std::nullopt;
}

// A number as an integer: a double that isn't finite or leaves the 64-bit
// range has none.
std::optional<std::int64_t> integer(const XpcValue* value) {
    if (!value) return std::nullopt;
    if (auto signedValue = value->asInt64()) return signedValue;
    if (auto unsignedValue = value->asUint64()) {
        if (*unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(*unsignedValue);
    }
    if (auto real = value->asDouble()) {
        if (!std::isfinite(*real) || *real < -0x1p63 || *real >= 0x1p63) return std::nullopt;
        return static_cast<std::int64_t>(*real);
    }
    return std::nullopt;
}

bool isTrue(const XpcValue& display, std::string_view key) {
    const auto* value = display.find(key);
    return value && value->asBool() == true;
}

// The display's "type" names the integrated display: a dictionary with an
// "integrated" entry, or that word itself.
bool isIntegrated(const XpcValue& display) {
    const auto* type = display.find("type");
    if (!type) return false;
    if (const auto* text = type->asString()) return *text == "integrated";
    return type->find("integrated") != nullptr;
}

// A number is a list of one, an array the concatenation of its elements'
// lists, anything else nothing.
void flatten(const XpcValue* value, std::vector<double>& into) {
    if (!value) return;
    if (auto n = number(value)) {
        into.push_back(*n);
    } else if (const auto* array = value->asArray()) {
        for (const auto& element : *array) flatten(&element, into);
    }
}

std::vector<double> numbers(const XpcValue& display, std::string_view key) {
    std::vector<double> out;
    flatten(display.find(key), out);
    return out;
}

std::optional<std::int64_t> turns(const XpcValue* orientation) {
    const auto* text = orientation ? orientation->asString() : nullptr;
    if (!text) return std::nullopt;
    const std::string_view names[] = {"rot0", "rot90", "rot180", "rot270"};
    for (std::int64_t i = 0; i < 4; ++i)
        if (*text == names[i]) return i;
    return std::nullopt;
}

}  // namespace

SimulatorDisplayInfo::SimulatorDisplayInfo(const XpcValue& output) {
    const auto* displays = output["displays"].asArray();
    if (!displays || displays->empty()) return;
    for (const auto& display : *displays) {
        auto id = integer(display.find("displayId"));
        if (isTrue(display, "active") && isIntegrated(display) && id) {
            activeDisplayID = id;
            break;
        }
    }
    const XpcValue* chosen = &displays->front();
    for (const auto& display : *displays) {
        if (isTrue(display, "primary")) {
            chosen = &display;
            break;
        }
    }
    if (const auto* scale = chosen->find("pointScale"))
        pointScale = number(scale);
    else
        pointScale = number((*chosen)["currentMode"].find("preferredUIScale"));
    quarterTurns = turns(chosen->find("currentOrientation"));
    auto bounds = numbers(*chosen, "bounds");
    auto native = numbers(*chosen, "nativeSize");
    if (pointScale && bounds.size() == 4 && native.size() == 2)
        zoomedPoints = zoomedPointSize(Size{bounds[2], bounds[3]}, *pointScale, Size{native[0], native[1]});
}

SimulatorDisplayInfo SimulatorDisplayInfo::read(const SimDevice& device) {
    auto connection = offload([&device] { return std::make_shared<SimulatorServiceConnection>(device, service); });
    // A UDID that can't be read doesn't stop the request.
    std::string udid;
    try {
        udid = CoreSimulator::catchingExceptions("read the simulator's UDID", [&device] { return device.udid(); });
    } catch (const TolvaneError&) {
    }
    auto reply = connection->request(displayInfoRequest(udid), 10);
    const auto* output = reply.find("CoreDevice.output");
    if (!output) throw TolvaneError("The simulator's display information came back empty");
    return SimulatorDisplayInfo(*output);
}

CoreDeviceVersion::CoreDeviceVersion(std::string text) : stringValue(std::move(text)) {
    std::string_view rest = stringValue;
    while (!rest.empty()) {
        auto dot = rest.find('.');
        auto word = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (!word.empty() && error == std::errc() && end == word.data() + word.size())
            components.push_back(value);
    }
}

CoreDeviceVersion CoreDeviceVersion::installed() {
    // A framework bundle keeps its information in Resources/Info.plist.
    auto info = std::filesystem::path(bundle) / "Resources" / "Info.plist";
    try {
        std::error_code error;
        if (std::filesystem::is_regular_file(info, error)) {
            const auto bytes = paths::readContents(info).value_or("");
            auto list = PropertyList::read(std::string_view(bytes));
            if (const auto* entries = list.dictionary())
                if (const auto* version = entries->find("CFBundleVersion"); version && version->string())
                    return CoreDeviceVersion(*version->string());
        }
    } catch (const std::exception&) {
    }
    return CoreDeviceVersion(fallback);
}

XpcValue displayInfoRequest(const std::string& udid, const CoreDeviceVersion& version) {
    XpcValue::Array components;
    for (auto component : version.components) components.push_back(XpcValue::uint64(component));
    auto count = static_cast<std::int64_t>(version.components.size());
    return XpcValue::dictionary({
        {"CoreDevice.actionIdentifier", XpcValue::string("com.apple.coredevice.action.displayinfo")},
        {"CoreDevice.deviceIdentifier", XpcValue::string(udid)},
        {"CoreDevice.invocationIdentifier", XpcValue::string(Uuid::random().string())},
        {"CoreDevice.CoreDeviceDDIProtocolVersion", XpcValue::int64(1)},
        {"CoreDevice.coreDeviceVersion", XpcValue::dictionary({
                                             {"components", XpcValue::array(std::move(components))},
                                             {"originalComponentsCount", XpcValue::int64(count)},
                                             {"stringValue", XpcValue::string(version.stringValue)},
                                         })},
        {"CoreDevice.input", XpcValue::dictionary()},
    });
}

}  // namespace tolvane
