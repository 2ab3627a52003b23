#pragma once
// What the slim-or-full row and its popover say, worked out without a
// widget: the kind a simulator is shown as (slim, full, or still being
// checked), the texts that follow from it, the categories a slim simulator
// has off, and the title of the button that switches it to the other kind.
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class AppModel;
struct SimulatorInfo;

namespace SlimSimulatorChoice {

enum class Kind { slim, full, checking };

// A booted simulator by what was read from it (checking until then); any
// other by what its next start will be.
Kind kind(const AppModel& model, const SimulatorInfo& simulator);
// "Slim", "Full", "Checking…".
std::string kindText(Kind kind);
// The info button's help text.
std::string infoHelp(Kind kind);

// "Start as Full Simulator", "Restart as Slim Simulator", …: the kind the
// simulator changes to, started or restarted by whether it runs now.
std::string switchTitle(bool running, bool slim);
// The names of the categories of background services a slim simulator has
// off: as read from it while it runs and has been read, else what a slim
// start of it would turn off.
std::vector<std::string> categoryNames(const AppModel& model, const SimulatorInfo& simulator, bool running);
// Why a full simulator can't start slim; nothing for a slim one or one that can.
std::optional<std::string> fullReason(const SimulatorInfo& simulator, bool slim);
// Whether the popover offers the switch: a slim simulator always, a full
// one only where it can start slim.
bool offersSwitch(const SimulatorInfo& simulator, bool slim);

}  // namespace SlimSimulatorChoice

}  // namespace tolvane
