#pragma once
// What the agent is told about how a step handed to the user ended.
#include <string>

#include "approvals/HandoffOutcome.h"
#include "foundation/Clock.h"

namespace tolvane::TolvaneTools {

// The sentence for the outcome, ending with the agent's next step; for a
// request finished after the agent's call had ended, how long ago.
std::string earlierRequestNote(const HandoffOutcome& outcome, Clock::WallTime now);

}  // namespace tolvane::TolvaneTools
