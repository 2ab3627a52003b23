/*
 * Holds the comparisons and sorts that put simulators and runtimes in a repeatable order, with
 * plain text order for simulators and numeric or platform order for runtimes.
 */
#include "devices/SimulatorOrdering.h"

#include <algorithm>

#include "devices/SimulatorTypes.h"
#include "foundation/Text.h"

namespace tolvane::SimulatorOrdering {

// Both sides are composed first, so an accented letter equals its base letter followed by a
// combining accent.
int comparePlainText(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order.
    int order = text::nfc(a).compare(text::nfc(b));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool simulatorPrecedes(const SimulatorInfo& a, const SimulatorInfo& b) {
    if (a.name != b.name) return comparePlainText(a.name, b.name) < 0;
    // Under one name, an absent version comes first, then "18.0", then "9.3", because "1" sorts
    // before "9".
    std::string_view versionA = a.osVersion ? std::string_view(*a.osVersion) : std::string_view();
    std::string_view versionB = b.osVersion ? std::string_view(*b.osVersion) : std::string_view();
    if (versionA != versionB) return comparePlainText(versionA, versionB) < 0;
    return comparePlainText(a.udid.text(), b.udid.text()) < 0;
}

void sortSimulators(std::vector<SimulatorInfo>& simulators) {
    std::stable_sort(simulators.begin(), simulators.end(), simulatorPrecedes);
}

void sortRuntimesByRecency(std::vector<SimulatorRuntime>& runtimes) {
    std::stable_sort(runtimes.begin(), runtimes.end(), [](const SimulatorRuntime& a, const SimulatorRuntime& b) {
        // Must stay a strict comparison: with >=, equal versions would each precede the other,
        // which std::stable_sort does not allow.
        return text::compareNumeric(a.version, b.version) > 0;
    });
}

int platformRank(const SimulatorRuntime& runtime) {
    auto platform = runtime.osPlatform();
    // 9 lies beyond the four platform ranks, so runtimes without a platform sort last.
    return platform ? static_cast<int>(caseIndex(*platform)) : 9;
}

void sortRuntimesByPlatform(std::vector<std::pair<std::size_t, SimulatorRuntime>>& runtimes) {
    std::stable_sort(runtimes.begin(), runtimes.end(), [](const auto& a, const auto& b) {
        int rankA = platformRank(a.second), rankB = platformRank(b.second);
        if (rankA != rankB) return rankA < rankB;
        return a.first < b.first;
    });
}

}  // namespace tolvane::SimulatorOrdering
