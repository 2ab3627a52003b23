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

#include "foundation/Clock.h"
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

enum class SimulatorPlatform { iOS, watchOS, tvOS, visionOS };

// "iPhone" or "iPad" → iOS, "Apple Watch" → watchOS, "Apple TV" → tvOS,
// "Apple Vision" → visionOS; any other text gives none.
std::optional<SimulatorPlatform> simulatorPlatformFromProductFamily(std::string_view productFamily);
// The OS name before the first "-" of the identifier's last "."-piece
// ("com.apple.CoreSimulator.SimRuntime.watchOS-27-0" → watchOS); "xrOS" and
// "visionOS" both give visionOS.
std::optional<SimulatorPlatform> simulatorPlatformFromRuntimeIdentifier(std::string_view runtimeIdentifier);

struct SimulatorInfo {
    std::string udid;
    std::string name;
    SimulatorState state = SimulatorState::shutdown;
    std::string deviceTypeIdentifier;
    std::string runtimeIdentifier;
    std::optional<std::string> osVersion;        // "26.1"
    std::optional<std::string> modelIdentifier;  // "iPhone17,1"
    std::optional<std::string> productFamily;    // "iPhone", "iPad", "Apple Watch", …
    std::optional<Clock::WallTime> lastUsedAt;   // when it was last booted
    bool isAvailable = true;

    // The product family's platform when a family is given (none when it
    // names no platform: the runtime is not asked then), else the runtime's.
    std::optional<SimulatorPlatform> platform() const;
    // Tolvane can mirror it: its platform is known.
    bool isMirrorable() const { return platform().has_value(); }

    bool operator==(const SimulatorInfo&) const = default;
    std::size_t hashValue() const;
};

// A kind of simulator that can be created. Versions are packed as
// major << 16 | minor << 8 | patch.
struct SimulatorDeviceType {
    std::string identifier;
    std::string name;
    std::optional<std::string> productFamily;
    std::optional<std::string> modelIdentifier;
    std::optional<std::uint32_t> minRuntimeVersion;
    std::optional<std::uint32_t> maxRuntimeVersion;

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

    bool operator==(const SimulatorRuntime&) const = default;
    std::size_t hashValue() const;
};

struct SimulatorList {
    std::vector<SimulatorInfo> simulators;        // in listing order
    std::vector<SimulatorDeviceType> deviceTypes;
    std::vector<SimulatorRuntime> runtimes;
    std::map<std::string, std::string> pairedPhones;  // watch UDID → phone UDID

    bool operator==(const SimulatorList&) const = default;
};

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
