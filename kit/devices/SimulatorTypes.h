#pragma once
// The simulator listing as the simulator source gives it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Clock.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/EnumTable.h"
#include "foundation/Hashing.h"

namespace tolvane {

enum class SimulatorState { creating = 0, shutdown = 1, booting = 2, booted = 3, shuttingDown = 4 };

template <>
struct EnumTraits<SimulatorState> {
    using E = SimulatorState;
    static constexpr EnumTable<E, int, 5> table{{{
        {E::creating, 0},
        {E::shutdown, 1},
        {E::booting, 2},
        {E::booted, 3},
        {E::shuttingDown, 4},
    }}};
};

// "Creating", "Shut Down", "Starting", "Running", "Shutting Down".
const char* englishTitle(SimulatorState state);
// The same in the user's language.
std::string title(SimulatorState state);

enum class SimulatorPlatform { iOS, watchOS, tvOS, visionOS };

template <>
struct EnumTraits<SimulatorPlatform> {
    using E = SimulatorPlatform;
    static constexpr EnumTable<E, std::string_view, 4> table{{{
        {E::iOS, "iOS"},
        {E::watchOS, "watchOS"},
        {E::tvOS, "tvOS"},
        {E::visionOS, "visionOS"},
    }}};
};

// The raw value: "iOS", "watchOS", "tvOS", "visionOS".
std::string_view simulatorPlatformName(SimulatorPlatform platform);
// "an" for iOS, "a" for the others.
std::string_view simulatorPlatformArticle(SimulatorPlatform platform);

// "iPhone" or "iPad" → iOS, "Apple Watch" → watchOS, "Apple TV" → tvOS,
// "Apple Vision" → visionOS; any other text gives none.
std::optional<SimulatorPlatform> simulatorPlatformFromProductFamily(std::string_view productFamily);
// The OS name before the first "-" of the identifier's last "."-piece
// ("com.apple.CoreSimulator.SimRuntime.watchOS-27-0" → watchOS); "xrOS" and
// "visionOS" both give visionOS.
std::optional<SimulatorPlatform> simulatorPlatformFromRuntimeIdentifier(std::string_view runtimeIdentifier);
// "iOS", "watchOS", "tvOS", and "xrOS" or "visionOS"; any other text none.
std::optional<SimulatorPlatform> simulatorPlatformFromOSName(std::string_view osName);

struct SimulatorInfo {
    DeviceIdentifier udid;  // as simctl told it
    std::string name;
    SimulatorState state = SimulatorState::shutdown;
    std::string deviceTypeIdentifier;
    std::string runtimeIdentifier;
    std::optional<std::string> osVersion;        // "26.1"
    std::optional<std::string> modelIdentifier;  // "iPhone17,1"
    std::optional<std::string> productFamily;    // "iPhone", "iPad", "Apple Watch", …
    std::optional<Clock::WallTime> lastUsedAt;   // when it was last booted
    bool isAvailable = true;

    const std::string& id() const { return udid.text(); }
    // The product family's platform when a family is given (none when it
    // names no platform: the runtime is not asked then), else the runtime's.
    std::optional<SimulatorPlatform> platform() const;
    // Tolvane can mirror it: its platform is known.
    bool isMirrorable() const { return platform().has_value(); }
    // The platform's name; "iOS" when there is none.
    std::string_view platformName() const;
    bool isPhoneOrPad() const { return platform() == SimulatorPlatform::iOS; }
    bool isWatch() const { return platform() == SimulatorPlatform::watchOS; }
    bool isTV() const { return platform() == SimulatorPlatform::tvOS; }
    bool isVision() const { return platform() == SimulatorPlatform::visionOS; }
    // Family "iPad", or a model identifier beginning with "iPad".
    bool isIPad() const;
    // "applewatch", "appletv", "visionpro", else "ipad" or "iphone".
    std::string_view symbolName() const;
    bool isRunning() const { return state == SimulatorState::booting || state == SimulatorState::booted; }
    bool hasBooted() const { return lastUsedAt.has_value() || isRunning(); }

    bool operator==(const SimulatorInfo&) const = default;
    std::size_t hashValue() const;
};

struct SimulatorRuntime;

// A kind of simulator that can be created. Versions are packed as
// major << 16 | minor << 8 | patch.
struct SimulatorDeviceType {
    std::string identifier;
    std::string name;
    std::optional<std::string> productFamily;
    std::optional<std::string> modelIdentifier;
    std::optional<std::uint32_t> minRuntimeVersion;
    std::optional<std::uint32_t> maxRuntimeVersion;

    const std::string& id() const { return identifier; }
    // None without a family; the family's platform otherwise.
    std::optional<SimulatorPlatform> platform() const;
    bool isIPad() const { return productFamily == "iPad"; }
    bool isWatch() const { return platform() == SimulatorPlatform::watchOS; }
    bool isTV() const { return platform() == SimulatorPlatform::tvOS; }
    bool isVision() const { return platform() == SimulatorPlatform::visionOS; }
    // Whether a simulator of this type can run on the runtime: its listed
    // device types decide when it lists them, else the platforms and the
    // version bounds.
    bool supports(const SimulatorRuntime& runtime) const;

    bool operator==(const SimulatorDeviceType&) const = default;
    std::size_t hashValue() const;
};

// An installed runtime.
struct SimulatorRuntime {
    std::string identifier;  // com.apple.CoreSimulator.SimRuntime.iOS-27-0
    std::string name;
    std::string version;     // possibly empty
    std::optional<std::string> platform;
    bool isAvailable = true;
    std::optional<std::set<std::string>> supportedDeviceTypes;  // device-type identifiers
    std::optional<std::string> buildVersion;

    const std::string& id() const { return identifier; }
    // The version packed as major << 16 | minor << 8 | patch (unmasked);
    // none when the version has no piece.
    std::optional<std::uint32_t> packedVersion() const;
    // The platform text's platform when it names one, else the identifier's.
    std::optional<SimulatorPlatform> osPlatform() const;
    bool isIOS() const { return osPlatform() == SimulatorPlatform::iOS; }
    bool isWatchOS() const { return osPlatform() == SimulatorPlatform::watchOS; }
    // "…SimRuntime.iOS-27-0" → "27.0"; none without a "-" in the last piece.
    static std::optional<std::string> osVersion(std::string_view identifier);

    bool operator==(const SimulatorRuntime&) const = default;
    std::size_t hashValue() const;
};

struct SimulatorList {
    std::vector<SimulatorInfo> simulators;        // in listing order
    std::vector<SimulatorDeviceType> deviceTypes;
    std::vector<SimulatorRuntime> runtimes;
    std::map<DeviceIdentifier, DeviceIdentifier> pairedPhones;  // watch UDID → phone UDID

    // Reads simctl's "list -j" answer; the simulators come in the simulator
    // list order. Throws nlohmann's parse error for bytes that are not JSON
    // and TolvaneError "simctl listed nothing readable" for a top level that
    // is not an object; malformed sections and entries are left out.
    static SimulatorList fromJSON(std::string_view json);

    // Available runtimes of a known platform and the offered major version
    // (or an unreadable one), newest first.
    std::vector<SimulatorRuntime> supportedRuntimes() const;
    // The runtime's name, with its build in brackets when another supported
    // runtime has the same name.
    std::string label(const SimulatorRuntime& runtime) const;
    std::optional<SimulatorRuntime> newestRuntime(const SimulatorDeviceType& deviceType) const;
    // Device types of the five families that some supported runtime takes.
    std::vector<SimulatorDeviceType> creatableDeviceTypes() const;
    // Labels of the supported runtimes a creatable family takes, by platform.
    std::vector<std::string> creatableRuntimeLabels() const;
    // The listed phone simulator the watch is paired with.
    std::optional<SimulatorInfo> pairedPhone(const DeviceIdentifier& watchUDID) const;

    bool operator==(const SimulatorList&) const = default;
};

// Encoded as the raw integer and the raw text.
void to_json(nlohmann::json& j, SimulatorState state);
void from_json(const nlohmann::json& j, SimulatorState& state);
void to_json(nlohmann::json& j, SimulatorPlatform platform);
void from_json(const nlohmann::json& j, SimulatorPlatform& platform);

// Where the simulators of this machine come from.
class SimulatorSource {
public:
    virtual ~SimulatorSource() = default;
    // Starts watching the simulator set; `onChange` may run on any thread
    // whenever the simulators may have changed.
    virtual void watch(std::function<void()> onChange) = 0;
    // After this returns the handler is not called again.
    virtual void stopWatching() = 0;
    // The current listing. Blocks; throws when the listing fails.
    virtual SimulatorList list() = 0;
};

}  // namespace tolvane
