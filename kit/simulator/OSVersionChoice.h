#pragma once
// Reads the short, loose OS text an agent gives for a simulator ("27",
// "iOS 27.1", a runtime's build number): which installed runtime a new
// simulator gets, and whether an existing simulator runs the OS asked for.
// Refusals are TolvaneErrors beginning "Nothing was sent: " with the code
// invalidArguments. The version helpers serve the Android side too.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

enum class SimulatorPlatform;
struct SimulatorDeviceType;
struct SimulatorList;
struct SimulatorRuntime;

namespace OSVersionChoice {

// The one OS major version offered for simulators.
inline constexpr int offeredMajor = 27;

// "27", "27.1", "27.1.2" → their numbers: one to three pieces of ASCII
// digits, blanks around allowed; anything else gives none.
std::optional<std::vector<int>> versionComponents(std::string_view text);
// Whether the version text has the requested numbers; a requested number the
// version doesn't have must be 0 (27 matches 27.1; 27.0.0 matches 27.0).
bool matches(std::string_view version, const std::vector<int>& components);

// A platform named at the start of the os text ("iPadOS 27" → iOS, "27"),
// or none and the whole trimmed text.
std::pair<std::optional<SimulatorPlatform>, std::string> platformPrefix(std::string_view os);
// The version numbers the os text asks of a simulator of that platform;
// refuses another platform and versions other than the offered major.
std::vector<int> simulatorComponents(std::string_view os, SimulatorPlatform platform, std::string_view deviceName);

// The runtime a new simulator of the device type is created with: the newest
// that runs it when os is empty, else the one the os names.
SimulatorRuntime runtime(const std::optional<std::string>& os, const SimulatorDeviceType& deviceType,
                         const SimulatorList& list);
// Whether a simulator of that OS version and platform runs what os asks for.
bool simulator(const std::optional<std::string>& osVersion, SimulatorPlatform platform, std::string_view os);

}  // namespace OSVersionChoice

}  // namespace tolvane
