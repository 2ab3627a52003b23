#pragma once
// What the slim-or-full row and its popover say, worked out without a
// widget: the kind a simulator is shown as (slim, full, or still being
// checked), the texts that follow from it, the categories a slim simulator
// has off, and the title of the button that switches it to the other kind.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class DeviceRegistry;
struct SimulatorInfo;
struct SimulatorSlimState;

namespace SlimSimulatorChoice {

enum class Kind { slim, full, checking };

// A booted simulator by what was read from it (checking until then), from
// the slim states read from the booted simulators; any other by what its
// next start will be (`startsSlim`).
Kind kind(const std::map<std::string, SimulatorSlimState>& slimStates, const SimulatorInfo& simulator,
          bool startsSlim);
// "Slim", "Full", "Checking…".
std::string kindText(Kind kind);
// The info button's help text.
std::string infoHelp(Kind kind);

// "Start as Full Simulator", "Restart as Slim Simulator", …: the kind the
// simulator changes to, started or restarted by whether it runs now.
std::string switchTitle(bool running, bool slim);
// The names of the categories of background services a slim simulator has
// off: as read from it while it runs and has been read, else what a slim
// start of it would turn off (whether it has a watch paired is the
// registry's).
std::vector<std::string> categoryNames(const std::map<std::string, SimulatorSlimState>& slimStates,
                                       const DeviceRegistry& registry, const SimulatorInfo& simulator,
                                       bool running);
// Why a full simulator can't start slim; nothing for a slim one or one that can.
std::optional<std::string> fullReason(const SimulatorInfo& simulator, bool slim);
// Whether the popover offers the switch: a slim simulator always, a full
// one only where it can start slim.
bool offersSwitch(const SimulatorInfo& simulator, bool slim);

}  // namespace SlimSimulatorChoice

}  // namespace tolvane
