#pragma once
// The fixed orders of the simulator list: simctl gives its devices grouped
// by runtime in no fixed order, so every reader would otherwise see a
// different order on each refresh. All sorts are stable.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

struct SimulatorInfo;
struct SimulatorRuntime;

namespace SimulatorOrdering {

// Unicode scalar values after NFC composition, no locale, no case folding,
// no numbers ("IPad" < "iPad", "18.0" < "9.3"); <0, 0, >0.
int comparePlainText(std::string_view a, std::string_view b);

// By name, then OS version (absent as empty), then UDID, in plain text order.
bool simulatorPrecedes(const SimulatorInfo& a, const SimulatorInfo& b);
void sortSimulators(std::vector<SimulatorInfo>& simulators);

// Newest version first, digit runs compared by value ("18.10" > "18.9").
void sortRuntimesByRecency(std::vector<SimulatorRuntime>& runtimes);

// iOS 0, watchOS 1, tvOS 2, visionOS 3, none 9: from the platform text when
// it names one, else from the identifier's last piece.
int platformRank(const SimulatorRuntime& runtime);
// By platform rank, then by the position each runtime is paired with.
void sortRuntimesByPlatform(std::vector<std::pair<std::size_t, SimulatorRuntime>>& runtimes);

}  // namespace SimulatorOrdering
}  // namespace tolvane
