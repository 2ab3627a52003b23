#include "screentools/PromptAdvice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(PromptAdvice, SaysWhoAnswersThePrompt) {
    using H = ActForUser::Handling;
    const std::string reason = "A passcode prompt is showing.";
    const std::string warn = "\u26A0\uFE0F " + reason;
    struct Case {
        H handling;
        bool notified;
        std::string advice;
    };
    const std::vector<Case> cases = {
        {H::typesSecret(SavedSecretKind::passcode), false,
         warn + " Tolvane enters the passcode the user saved for it: call request_human_action."},
        {H::typesSecret(SavedSecretKind::appleAccount), true,
         warn + " Tolvane enters the Apple Account password the user saved for it: call request_human_action."},
        {H::agentAnswers(), true,
         warn + " The user lets you answer it for them: call handle_alert action=accept (or dismiss)."},
        // A secret that isn't saved reads like a prompt only the user answers.
        {H::needsSecret(SavedSecretKind::passcode), false,
         warn + " Call request_human_action to ask the user and wait for them."},
        {H::userOnly(), false, warn + " Call request_human_action to ask the user and wait for them."},
        {H::userOnly(), true, warn + " The user has been notified. Call request_human_action to wait for them."},
    };
    for (const auto& c : cases) EXPECT_EQ(TolvaneTools::promptAdvice(reason, c.notified, c.handling), c.advice);
}

}  // namespace
}  // namespace tolvane
