/*
 * Works out platforms, versions, titles and compatibility from the texts of a simulator listing. A
 * platform is read from a product family or from the last piece of a runtime identifier, and a
 * version is packed into one integer so that bounds compare directly. The list queries build on
 * these: supportedRuntimes filters and sorts the runtimes, and the newest-runtime, label and
 * creatable queries all start from its result. Nothing is cached, so a query reflects the list's
 * fields as they are when it is called.
 */
#include "devices/SimulatorTypes.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "devices/SimulatorOrdering.h"
#include "foundation/Hashing.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

using text::nonEmptyPieces;

// The last non-empty "."-piece of a runtime identifier.
std::string_view lastPiece(std::string_view identifier) {
    auto pieces = nonEmptyPieces(identifier, '.');
    return pieces.empty() ? std::string_view() : pieces.back();
}

// Digits with an optional "+", within 32 bits; anything else is 0.
std::uint32_t versionPiece(std::string_view piece) {
    // std::from_chars accepts no plus sign, so one is taken off here: "+5" gives 5, while "++5"
    // fails the digit check and gives 0.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A number too large for 32 bits, such as "4294967296", ends with an error and counts as 0.
    return error == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

// Indexed by caseIndex, so the titles must stay in the order of the enum's cases.
const char* const stateTitles[] = {"Creating", "Shut Down", "Starting", "Running", "Shutting Down"};

}  // namespace

const char* englishTitle(SimulatorState state) { return stateTitles[caseIndex(state)]; }

std::string title(SimulatorState state) { return Localization::lookup(LocalizedString(englishTitle(state))); }

std::string_view simulatorPlatformName(SimulatorPlatform platform) { return rawValue(platform); }

std::string_view simulatorPlatformArticle(SimulatorPlatform platform) { return platform == SimulatorPlatform::iOS ? "an" : "a"; }

std::optional<SimulatorPlatform> simulatorPlatformFromOSName(std::string_view os) {
    // The raw values know this platform only as "visionOS", so the other spelling is matched
    // before the table is asked.
    if (os == "xrOS") return SimulatorPlatform::visionOS;
    return fromRawValue<SimulatorPlatform>(os);
}

void to_json(nlohmann::json& j, SimulatorState state) { j = rawValue(state); }

void from_json(const nlohmann::json& j, SimulatorState& state) {
    auto found = fromRawValue<SimulatorState>(j.get<int>());
    // An integer outside 0 to 4 throws here and leaves `state` unchanged; a value that is no
    // number already throws in get<int>().
    if (!found) throw nlohmann::json::other_error::create(501, "no simulator state " + j.dump(), &j);
    state = *found;
}

void to_json(nlohmann::json& j, SimulatorPlatform platform) { j = std::string(rawValue(platform)); }

void from_json(const nlohmann::json& j, SimulatorPlatform& platform) {
    auto found = fromRawValue<SimulatorPlatform>(j.get<std::string>());
    if (!found) throw nlohmann::json::other_error::create(501, "no simulator platform " + j.dump(), &j);
    platform = *found;
}

std::optional<SimulatorPlatform> simulatorPlatformFromProductFamily(std::string_view family) {
    if (family == "iPhone" || family == "iPad") return SimulatorPlatform::iOS;
    if (family == "Apple Watch") return SimulatorPlatform::watchOS;
    if (family == "Apple TV") return SimulatorPlatform::tvOS;
    if (family == "Apple Vision") return SimulatorPlatform::visionOS;
    return std::nullopt;
}

std::optional<SimulatorPlatform> simulatorPlatformFromRuntimeIdentifier(std::string_view identifier) {
    auto last = lastPiece(identifier);
    auto dash = last.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return simulatorPlatformFromOSName(last.substr(0, dash));
}

std::optional<SimulatorPlatform> SimulatorInfo::platform() const {
    if (productFamily) return simulatorPlatformFromProductFamily(*productFamily);
    return simulatorPlatformFromRuntimeIdentifier(runtimeIdentifier);
}

std::string_view SimulatorInfo::platformName() const {
    auto known = platform();
    return known ? simulatorPlatformName(*known) : "iOS";
}

bool SimulatorInfo::isIPad() const {
    // An absent family compares unequal to "iPad", so a model identifier such as "iPad14,3" can
    // still decide.
    return productFamily == "iPad" || (modelIdentifier && modelIdentifier->starts_with("iPad"));
}

std::string_view SimulatorInfo::symbolName() const {
    // An unknown platform is treated as iOS and so ends with the phone or pad symbol.
    switch (platform().value_or(SimulatorPlatform::iOS)) {
        case SimulatorPlatform::watchOS: return "applewatch";
        case SimulatorPlatform::tvOS: return "appletv";
        case SimulatorPlatform::visionOS: return "visionpro";
        case SimulatorPlatform::iOS: break;
    }
    return isIPad() ? "ipad" : "iphone";
}

std::size_t SimulatorInfo::hashValue() const {
    // These are the fields the defaulted == compares. Equal values must hash alike, so nothing
    // that == ignores may be added here.
    return hashFields(udid, name, state, deviceTypeIdentifier, runtimeIdentifier, osVersion, modelIdentifier,
                      productFamily, lastUsedAt, isAvailable);
}

std::optional<SimulatorPlatform> SimulatorDeviceType::platform() const {
    if (!productFamily) return std::nullopt;
    return simulatorPlatformFromProductFamily(*productFamily);
}

bool SimulatorDeviceType::supports(const SimulatorRuntime& runtime) const {
    // A list that is present settles the matter alone, without a look at platform or version; a
    // present but empty one therefore supports no device type.
    if (runtime.supportedDeviceTypes) return runtime.supportedDeviceTypes->contains(identifier);
    auto own = platform();
    if (!own) return false;
    // A runtime that names no platform at all counts as iOS here.
    auto runtimePlatform = runtime.osPlatform().value_or(SimulatorPlatform::iOS);
    if (*own != runtimePlatform) return false;
    auto version = runtime.packedVersion();
    // Without a version there is nothing to hold against the bounds, so the matching platform is
    // enough.
    if (!version) return true;
    // Both bounds are inclusive. With a minimum of 26.1, packed as 1704192, a runtime 26.0 at
    // 1703936 is refused and 26.1 itself passes.
    if (minRuntimeVersion && *version < *minRuntimeVersion) return false;
    if (maxRuntimeVersion && *version > *maxRuntimeVersion) return false;
    return true;
}

std::size_t SimulatorDeviceType::hashValue() const {
    return hashFields(identifier, name, productFamily, modelIdentifier, minRuntimeVersion, maxRuntimeVersion);
}

std::optional<std::uint32_t> SimulatorRuntime::packedVersion() const {
    auto pieces = nonEmptyPieces(version, '.');
    if (pieces.empty()) return std::nullopt;
    std::uint32_t parts[3] = {0, 0, 0};
    // Missing pieces stay 0 and pieces after the third are ignored: "27.0.1" packs to 1769473, and
    // "27" equals "27.0.0". A piece that is no number also counts as 0.
    for (std::size_t i = 0; i < 3 && i < pieces.size(); ++i) parts[i] = versionPiece(pieces[i]);
    return (parts[0] << 16) | (parts[1] << 8) | parts[2];
}

std::optional<SimulatorPlatform> SimulatorRuntime::osPlatform() const {
    if (platform)
        if (auto named = simulatorPlatformFromOSName(*platform)) return named;
    return simulatorPlatformFromRuntimeIdentifier(identifier);
}

std::optional<std::string> SimulatorRuntime::osVersion(std::string_view identifier) {
    auto last = lastPiece(identifier);
    auto dash = last.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    // For "iOS-27-0" this keeps "27-0", which becomes "27.0" below. A last piece that ends at its
    // first dash gives an empty version, not an absent one.
    std::string version(last.substr(dash + 1));
    std::replace(version.begin(), version.end(), '-', '.');
    return version;
}

std::size_t SimulatorRuntime::hashValue() const {
    return hashFields(identifier, name, version, platform, isAvailable, supportedDeviceTypes, buildVersion);
}

// ---- List queries

std::vector<SimulatorRuntime> SimulatorList::supportedRuntimes() const {
    std::vector<SimulatorRuntime> supported;
    for (const auto& runtime : runtimes) {
        if (!runtime.osPlatform() || !runtime.isAvailable) continue;
        // Only the offered major version; an unreadable one stays in.
        auto pieces = nonEmptyPieces(runtime.version, '.');
        if (!pieces.empty()) {
            std::string_view major = pieces.front();
            int value = 0;
            auto [end, error] = std::from_chars(major.data(), major.data() + major.size(), value);
            bool readable = error == std::errc() && end == major.data() + major.size();
            // "27.1" stays and "26.4" is dropped. A first piece such as "27b" is not read to its
            // end, so it counts as unreadable and stays, as does a runtime whose version is empty.
            if (readable && value != 27) continue;
        }
        supported.push_back(runtime);
    }
    // newestRuntime and creatableRuntimeLabels rely on this newest-first order.
    SimulatorOrdering::sortRuntimesByRecency(supported);
    return supported;
}

std::string SimulatorList::label(const SimulatorRuntime& runtime) const {
    auto supported = supportedRuntimes();
    bool twin = std::any_of(supported.begin(), supported.end(), [&](const SimulatorRuntime& other) {
        // The identifier check keeps a runtime from being its own twin. Only supported runtimes
        // are searched, so a filtered-out one with the same name adds no brackets.
        return other.name == runtime.name && other.identifier != runtime.identifier;
    });
    if (!twin) return runtime.name;
    // Without a build version the identifier goes in the brackets, which still tells the twins
    // apart.
    return runtime.name + " (" + runtime.buildVersion.value_or(runtime.identifier) + ")";
}

std::optional<SimulatorRuntime> SimulatorList::newestRuntime(const SimulatorDeviceType& deviceType) const {
    for (auto& runtime : supportedRuntimes())
        if (deviceType.supports(runtime)) return runtime;
    return std::nullopt;
}

namespace {

// A runtime's own device list can accept a type of some other family, or of none, so the creatable
// queries check the family besides calling supports().
bool isCreatableFamily(const std::optional<std::string>& family) {
    return family && (*family == "iPhone" || *family == "iPad" || *family == "Apple Watch" ||
                      *family == "Apple TV" || *family == "Apple Vision");
}

}  // namespace

std::vector<SimulatorDeviceType> SimulatorList::creatableDeviceTypes() const {
    std::vector<SimulatorDeviceType> creatable;
    for (const auto& deviceType : deviceTypes)
        if (isCreatableFamily(deviceType.productFamily) && newestRuntime(deviceType)) creatable.push_back(deviceType);
    return creatable;
}

std::vector<std::string> SimulatorList::creatableRuntimeLabels() const {
    std::vector<std::pair<std::size_t, SimulatorRuntime>> kept;
    for (auto& runtime : supportedRuntimes()) {
        bool taken = std::any_of(deviceTypes.begin(), deviceTypes.end(), [&](const SimulatorDeviceType& type) {
            return isCreatableFamily(type.productFamily) && type.supports(runtime);
        });
        // The number is the runtime's place in newest-first order and breaks ties within a
        // platform: iOS 27.1, watchOS 27.0, iOS 27.0 get 0, 1, 2 and sort to iOS 27.1, iOS 27.0,
        // watchOS 27.0. The move empties only the temporary copy, so label() below still sees the
        // full list.
        if (taken) kept.emplace_back(kept.size(), std::move(runtime));
    }
    SimulatorOrdering::sortRuntimesByPlatform(kept);
    std::vector<std::string> labels;
    for (const auto& entry : kept) labels.push_back(label(entry.second));
    return labels;
}

std::optional<SimulatorInfo> SimulatorList::pairedPhone(const DeviceIdentifier& watchUDID) const {
    auto pair = pairedPhones.find(watchUDID);
    if (pair == pairedPhones.end()) return std::nullopt;
    // The pairing alone is not enough: when the phone it names is not among the listed simulators,
    // the result is none.
    for (const auto& simulator : simulators)
        if (simulator.udid == pair->second) return simulator;
    return std::nullopt;
}

}  // namespace tolvane
