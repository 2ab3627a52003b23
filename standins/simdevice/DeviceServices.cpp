#include "DeviceServices.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "logging/Log.h"
#include "private/SimPlatform.h"
#include "private/VirtualDeviceProtocol.h"

namespace tolvane::simdevice {

namespace protocol = priv::virtualdevice;
using priv::XpcValue;

namespace {

// Everything a look-up finds, in the order that numbers their ports.
constexpr std::array<std::string_view, 8> portNames{
    protocol::hidDigitizerService, protocol::hidButtonService, protocol::hidVendorDefinedService,
    protocol::displayInfoService,  protocol::deviceService,    protocol::lookupService,
    protocol::machService,         protocol::workspacePortName,
};
constexpr std::uint32_t firstPort = 0x1103;
constexpr std::uint32_t portStep = 0x100;

}  // namespace

void badMessage(const std::string& why) { throw ServiceError(protocol::badRequestError, why); }

ServiceOutcome serveMessage(ServiceSession& session, std::string_view service, const XpcValue& message, bool request) {
    const char* kind = request ? "request" : "message";
    try {
        auto reply = session.handle(message, request);
        return {request ? std::optional(reply ? std::move(*reply) : XpcValue::dictionary()) : std::nullopt, {}, {}};
    } catch (const ServiceError& error) {
        Log::error(fmt::format("{}: {} dropped ({})", service, kind, error.what()));
        return {std::nullopt, error.code(), error.what()};
    } catch (const std::exception& error) {
        Log::error(fmt::format("{}: {} failed ({})", service, kind, error.what()));
        return {std::nullopt, protocol::failedError, error.what()};
    }
}

DeviceServices::DeviceServices(VirtualDevice& device)
    : device_(device), state_(static_cast<std::uint64_t>(priv::DeviceState::booted)) {}

std::unique_ptr<ServiceSession> DeviceServices::open(const std::string& service, EventSink events,
                                                     std::string* refusal) {
    if (service == protocol::hidDigitizerService || service == protocol::hidButtonService ||
        service == protocol::hidVendorDefinedService)
        return makeHIDSession(device_, service);
    if (service == protocol::displayInfoService) return makeDisplayInfoSession(device_);
    if (service == protocol::deviceService) return makeDeviceSession(*this, std::move(events));
    if (service == protocol::lookupService) return makeLookupSession(*this);
    if (service == protocol::machService) return makeMachSession(*this);
    if (service == protocol::accessibilityService) return makeAccessibilitySession(device_);
    if (service == protocol::legacyHIDService) return makeLegacyHIDSession(device_);
    if (refusal) *refusal = unknownDescription(service);
    return nullptr;
}

std::uint32_t DeviceServices::port(std::string_view name) const {
    for (std::size_t i = 0; i < portNames.size(); ++i)
        if (portNames[i] == name) return firstPort + portStep * static_cast<std::uint32_t>(i);
    return 0;
}

std::string DeviceServices::unknownDescription(std::string_view name) {
    return fmt::format("no service named {} is registered", name);
}

namespace fields {

namespace {

const XpcValue& field(const XpcValue& in, std::string_view key, XpcValue::Type type, const char* typeName) {
    auto* found = in.find(key);
    if (!found) badMessage(fmt::format("no \"{}\"", key));
    if (found->type() != type) badMessage(fmt::format("\"{}\" is not {}", key, typeName));
    return *found;
}

}  // namespace

void exactKeys(const XpcValue& dictionary, std::initializer_list<std::string_view> required,
               std::initializer_list<std::string_view> optional) {
    auto* entries = dictionary.asDictionary();
    if (!entries) badMessage("not a dictionary");
    for (auto key : required)
        if (!dictionary.find(key)) badMessage(fmt::format("no \"{}\"", key));
    for (auto& [key, value] : *entries) {
        bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                     std::find(optional.begin(), optional.end(), key) != optional.end();
        if (!known) badMessage(fmt::format("an unknown key \"{}\"", key));
    }
}

const XpcValue& dictionary(const XpcValue& in, std::string_view key) {
    return field(in, key, XpcValue::Type::dictionary, "a dictionary");
}
const std::string& string(const XpcValue& in, std::string_view key) {
    return *field(in, key, XpcValue::Type::string, "a string").asString();
}
std::uint64_t uint64(const XpcValue& in, std::string_view key) {
    return *field(in, key, XpcValue::Type::uint64, "a uint64").asUint64();
}
double real(const XpcValue& in, std::string_view key) {
    return *field(in, key, XpcValue::Type::real, "a double").asDouble();
}
bool boolean(const XpcValue& in, std::string_view key) {
    return *field(in, key, XpcValue::Type::boolean, "a bool").asBool();
}
const XpcValue::Data& data(const XpcValue& in, std::string_view key) {
    return *field(in, key, XpcValue::Type::data, "data").asData();
}

}  // namespace fields

}  // namespace tolvane::simdevice
