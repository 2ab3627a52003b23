#pragma once
// The parts of shut_down_simulator its tests reach: which simulator a delete
// names.
#include <string>

namespace tolvane {

class AgentHost;
struct SimulatorInfo;

namespace TolvaneTools {

// The one simulator of the host's simulator list (mirrorable or not) that
// `text` names, or a refusal with nothing sent: no name, several simulators,
// an Android emulator, a real device, or nothing at all.
SimulatorInfo deleteTarget(const std::string& text, AgentHost& host);

}  // namespace TolvaneTools
}  // namespace tolvane
