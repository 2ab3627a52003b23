/*
 * Chooses the sentence by which alternative the handling holds; whatever is neither a secret to
 * type nor an answer left to the agent falls through to asking the user.
 */
#include "screentools/PromptAdvice.h"

namespace tolvane::TolvaneTools {

std::string promptAdvice(const std::string& reason, bool userNotified, const ActForUser::Handling& handling) {
    std::string advice = "\u26A0\uFE0F " + reason;
    if (const auto* types = std::get_if<ActForUser::Handling::TypesSecret>(&handling.value)) {
        // Every kind other than appleAccount is worded as a passcode, so a further kind would need
        // its own case.
        return advice + " Tolvane enters the " +
               (types->kind == SavedSecretKind::appleAccount ? "Apple Account password" : "passcode") +
               " the user saved for it: call request_human_action.";
    }
    if (std::holds_alternative<ActForUser::Handling::AgentAnswers>(handling.value)) {
        return advice + " The user lets you answer it for them: call handle_alert action=accept (or dismiss).";
    }
    // Only this branch looks at userNotified.
    return advice + " " +
           (userNotified ? "The user has been notified. Call request_human_action to wait for them."
                         : "Call request_human_action to ask the user and wait for them.");
}

}  // namespace tolvane::TolvaneTools
