/*
 * Sorts a simulator into a platform, by its product family when one is given and otherwise by its
 * runtime identifier, and hashes the listing's records. Matching is exact and case-sensitive, and
 * text that is not known gives nothing, which leaves the simulator unmirrorable. Each hash takes
 * in the same fields as its type's defaulted equality, so equal values hash alike.
 */
#include "simulator/SimulatorTypes.h"

#include "foundation/Hashing.h"

namespace tolvane {

std::optional<SimulatorPlatform> simulatorPlatformFromProductFamily(std::string_view family) {
    if (family == "iPhone" || family == "iPad") return SimulatorPlatform::iOS;
    if (family == "Apple Watch") return SimulatorPlatform::watchOS;
    if (family == "Apple TV") return SimulatorPlatform::tvOS;
    if (family == "Apple Vision") return SimulatorPlatform::visionOS;
    return std::nullopt;
}

std::optional<SimulatorPlatform> simulatorPlatformFromRuntimeIdentifier(std::string_view identifier) {
    // The last non-empty piece between dots.
    std::string_view last;
    std::size_t start = 0;
    // After a trailing dot `start` equals the size; the search then finds nothing and the loop
    // ends with the last piece kept, so "a.iOS-27-0." still gives "iOS-27-0".
    while (start <= identifier.size()) {
        auto dot = identifier.find('.', start);
        auto end = dot == std::string_view::npos ? identifier.size() : dot;
        if (end > start) last = identifier.substr(start, end - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    auto dash = last.find('-');
    if (last.empty() || dash == std::string_view::npos) return std::nullopt;
    auto os = last.substr(0, dash);
    if (os == "iOS") return SimulatorPlatform::iOS;
    if (os == "watchOS") return SimulatorPlatform::watchOS;
    if (os == "tvOS") return SimulatorPlatform::tvOS;
    if (os == "xrOS" || os == "visionOS") return SimulatorPlatform::visionOS;
    return std::nullopt;
}

std::optional<SimulatorPlatform> SimulatorInfo::platform() const {
    if (productFamily) return simulatorPlatformFromProductFamily(*productFamily);
    return simulatorPlatformFromRuntimeIdentifier(runtimeIdentifier);
}

// A new field joins the defaulted equality by itself but has to be added here by hand.
std::size_t SimulatorInfo::hashValue() const {
    return hashFields(udid, name, state, deviceTypeIdentifier, runtimeIdentifier, osVersion, modelIdentifier,
                      productFamily, lastUsedAt, isAvailable);
}

std::size_t SimulatorDeviceType::hashValue() const {
    return hashFields(identifier, name, productFamily, modelIdentifier, minRuntimeVersion, maxRuntimeVersion);
}

std::size_t SimulatorRuntime::hashValue() const {
    return hashFields(identifier, name, version, platform, isAvailable, supportedDeviceTypes, buildVersion);
}

}  // namespace tolvane
