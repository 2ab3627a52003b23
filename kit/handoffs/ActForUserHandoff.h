#pragma once
// The first stage of asking the user for a step on a device: when the user
// lets Tolvane act for them, Tolvane tries the step itself, asks the user
// only for a secret it may enter but doesn't have, and otherwise says
// whether the step goes on to the user. Per device it remembers that an
// agent was just told to act itself, so that a second call soon after goes
// to the user.
#include <optional>
#include <string>

#include "approvals/ActForUser.h"

namespace tolvane {

class AgentHost;
struct DeviceRecord;

namespace TolvaneTools {

struct HandoffStage {
    // With handOff false, the whole answer to the agent; with handOff true,
    // a note about what Tolvane found, added after the hand-off's answer.
    std::optional<std::string> text;
    bool handOff = false;
    bool operator==(const HandoffStage&) const = default;
};

// `justAllowed`: the user has just let Tolvane act for them from a hand-off.
// `timeout`: the hand-off's, in seconds. Never throws.
HandoffStage standInOrHandOff(const DeviceRecord& device, AgentHost& host, bool justAllowed, double timeout);

// What the user is shown when a secret is asked for; `locked`: the Lock
// Screen asks for the passcode, not a prompt.
std::string secretRequestReason(SavedSecretKind kind, const std::string& deviceName, bool locked);

// Whether an agent was told to act itself about the device less than 120
// seconds ago; a hit is used up.
bool isSecondCall(const DeviceRecord& device);
// Forgets every agent told to act itself, so that each test starts afresh.
void forgetToldAgentsForTesting();

}  // namespace TolvaneTools
}  // namespace tolvane
