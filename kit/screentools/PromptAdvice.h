#pragma once
// The line that accompanies a system prompt detected on a device, telling
// the agent who answers it and which tool to call.
#include <string>

#include "approvals/ActForUser.h"

namespace tolvane::TolvaneTools {

// "⚠️ " + the prompt's reason sentence, then what to do given how the prompt
// is handled and whether the user has been notified already.
std::string promptAdvice(const std::string& reason, bool userNotified, const ActForUser::Handling& handling);

}  // namespace tolvane::TolvaneTools
