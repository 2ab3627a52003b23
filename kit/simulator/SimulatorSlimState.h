#pragma once
// Which of the slim catalog's jobs a simulator's launchd keeps switched off,
// and which categories that touches.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct SimulatorSlimCatalog;

struct SimulatorSlimState {
    std::set<std::string> servicesOff;        // managed labels that are off
    std::vector<std::string> categoriesOff;   // category ids, in catalog order

    SimulatorSlimState() = default;
    // From the labels launchd reports as disabled; labels the catalog doesn't
    // manage are ignored.
    SimulatorSlimState(const std::set<std::string>& disabled, const SimulatorSlimCatalog& catalog);

    // Ten managed jobs off or more.
    bool isSlim() const { return servicesOff.size() >= 10; }

    // Nothing off.
    static const SimulatorSlimState& full();

    // The labels switched off in launchd's "print-disabled" answer: each line
    // `"label" => disabled` (or true) adds its label.
    static std::set<std::string> parseDisabled(std::string_view text);

    bool operator==(const SimulatorSlimState&) const = default;
    std::size_t hashValue() const;
};

}  // namespace tolvane
