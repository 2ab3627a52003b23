/*
 * Turns a simulator and the slim states into the kind, texts and category names shown for it.
 * Nothing is stored here: the results follow from the arguments, the catalog and the localization.
 * For a running simulator, the state read from it comes before a prediction.
 */
#include "sidebar/SlimSimulatorChoice.h"

#include <algorithm>

#include "devices/SimulatorTypes.h"
#include "foundation/Localization.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SimulatorSlimState.h"

namespace tolvane::SlimSimulatorChoice {

// For a booted simulator startsSlim is ignored: without an entry in slimStates the result is
// checking, even when startsSlim is true.
Kind kind(const std::map<std::string, SimulatorSlimState>& slimStates, const SimulatorInfo& simulator,
          bool startsSlim) {
    if (simulator.state == SimulatorState::booted) {
        const auto found = slimStates.find(simulator.udid.text());
        if (found == slimStates.end()) return Kind::checking;
        return found->second.isSlim() ? Kind::slim : Kind::full;
    }
    return startsSlim ? Kind::slim : Kind::full;
}

std::string kindText(Kind kind) {
    switch (kind) {
        // Translators: a slim simulator.
        case Kind::slim: return Localization::lookup("Slim");
        // Translators: a full simulator.
        case Kind::full: return Localization::lookup("Full");
        case Kind::checking: break;
    }
    return Localization::lookup("Checking…");
}

std::string infoHelp(Kind kind) {
    // Checking gets the same text as full.
    return Localization::lookup(kind == Kind::slim ? "What a slim simulator is" : "Slim and full simulators");
}

std::string switchTitle(bool running, bool slim) {
    if (running) return Localization::lookup(slim ? "Restart as Full Simulator" : "Restart as Slim Simulator");
    return Localization::lookup(slim ? "Start as Full Simulator" : "Start as Slim Simulator");
}

std::vector<std::string> categoryNames(const std::map<std::string, SimulatorSlimState>& slimStates,
                                       const DeviceRegistry& registry, const SimulatorInfo& simulator,
                                       bool running) {
    const auto& catalog = SimulatorSlimCatalog::simslim();
    std::vector<std::string> names;
    // A running simulator that has an entry returns here, even with an empty list of categories.
    // One not read yet goes on to the prediction below.
    if (const auto found = slimStates.find(simulator.udid.text()); running && found != slimStates.end()) {
        for (const auto& id : found->second.categoriesOff) names.push_back(catalog.localizedName(id));
        return names;
    }
    const auto& paired = registry.simulatorList().pairedPhones;
    // Compares the second value of each pair with this simulator; one match is enough, and the
    // result goes into the choice of services.
    const bool pairedWithWatch = std::any_of(
        paired.begin(), paired.end(), [&](const auto& pair) { return pair.second == simulator.udid; });
    const auto services = SimulatorSlim::servicesToTurnOff(simulator, pairedWithWatch, catalog);
    for (const auto& category : SimulatorSlim::categoriesOff(services, catalog))
        names.push_back(category.localizedName());
    return names;
}

std::optional<std::string> fullReason(const SimulatorInfo& simulator, bool slim) {
    if (slim) return std::nullopt;
    return SimulatorSlim::unsupportedReason(simulator.platformName(), simulator.osVersion);
}

// A slim simulator gets the switch without asking canStartSlim(), since it would change to full.
bool offersSwitch(const SimulatorInfo& simulator, bool slim) { return slim || SimulatorSlim::canStartSlim(simulator); }

}  // namespace tolvane::SlimSimulatorChoice
