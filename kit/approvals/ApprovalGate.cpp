/*
 * Settles whether one tool call may run, and words the refusal when it may not. After the wait for
 * devices, authorize goes from cheap to costly: a static look at the key, then the centre's
 * settings on the main thread, and only then a question that blocks until the request ends. An
 * empty result lets the call run. The three text functions supply the sentence for a call that was
 * declined, went unanswered or had nobody to ask.
 */
#include "approvals/ApprovalGate.h"

#include <chrono>

#include "approvals/ApprovalCenter.h"
#include "foundation/HostWords.h"
#include "foundation/MainQueue.h"

namespace tolvane {

ApprovalGate::ApprovalGate(std::weak_ptr<ApprovalCenter> center, bool headless,
                           std::function<void(double)> waitForDevices, std::function<void()> showApprovals,
                           std::function<bool()> canAsk)
    : center_(std::move(center)),
      headless_(headless),
      waitForDevices_(std::move(waitForDevices)),
      showApprovals_(std::move(showApprovals)),
      canAsk_(std::move(canAsk)) {}

// Must not run on the main thread, since ask blocks until that thread delivers the answer. A
// CancellationError thrown by ask is not caught here: it passes on to the caller instead of
// becoming a refusal text.
std::optional<std::string> ApprovalGate::authorize(const ApprovalQuestion& question, bool commandLine) const {
    const auto& key = question.key;
    if (waitForDevices_) waitForDevices_(deviceListWait);
    // Most calls can't need the user: they skip the trip to the main thread.
    if (!ApprovalCenter::mayNeedApproval(key)) return std::nullopt;
    bool needed = false;
    MainQueue::sync([&] {
        auto center = center_.lock();
        needed = center && center->needsApproval(key);
    });
    if (!needed) return std::nullopt;
    // A request nobody can see would hold the call for the whole timeout
    // and then fail anyway: refuse at once, saying how to allow it.
    if (canAsk_ && !canAsk_()) return nobodyToAskText(key, commandLine);
    // Has to come before ask, which doesn't return until the request has ended.
    if (showApprovals_) MainQueue::sync([&] { showApprovals_(); });
    // Locked afresh, as the centre may have gone since the check above. The strong reference then
    // keeps it alive for as long as ask blocks.
    auto center = center_.lock();
    if (!center) return std::nullopt;
    switch (center->ask(question, answerTimeout)) {
    case ApprovalCenter::Answer::allowed:
        return std::nullopt;
    case ApprovalCenter::Answer::denied:
        return declinedText(key, commandLine);
    case ApprovalCenter::Answer::unanswered:
    case ApprovalCenter::Answer::withdrawn:
        break;
    }
    return unansweredText(key, commandLine, headless_, answerTimeout);
}

// A refusal is an answer, so the agent is told not to retry, while the texts for silence invite
// another try.
std::string ApprovalGate::declinedText(const std::string& key, bool commandLine) {
    if (commandLine) return "Declined in Tolvane: " + key + " didn't run.";
    return "The user declined " + key + ". Don't retry; ask the user how to proceed.";
}

std::string ApprovalGate::unansweredText(const std::string& key, bool commandLine, bool headless,
                                         double answerWindow) {
    // Such a key can't be allowed in advance, so no wording may suggest a setting or --allow for
    // it.
    const bool everyTime = ApprovalCenter::alwaysAsk().contains(key);
    // Where the user allows it for good: the window's settings; headless,
    // which has none, a run started with --allow.
    const std::string allowHint = everyTime  ? ""
                                  : headless ? " (or allow it: headless --allow " + key + ")"
                                             : " (or allow it in " TOLVANE_MCP_SETTINGS_PATH ")";
    // The default window of 120 seconds reads "2 minutes" here, while 90 reads "90 seconds".
    const auto had = ApprovalCenter::timeText(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(answerWindow)));
    std::string text = "Nobody answered Tolvane's approval for " + key + " within " + had + ", so it didn't run. ";
    if (commandLine) {
        text += "Approve it in ";
        text += headless ? "Tolvane's notification or the terminal it runs in" : "Tolvane's window";
        return text + allowHint + ", then try again.";
    }
    // The headless wording for agents puts the places to answer and the --allow hint into one pair
    // of brackets, so it builds its own hint instead of adding allowHint, which brings brackets of
    // its own.
    text += "Ask the user to approve it in Tolvane";
    if (headless)
        return text + " (headless: its notification or the terminal it runs in" +
               (everyTime ? std::string() : "; or headless --allow " + key) + "), then retry.";
    return text + allowHint + ", then retry.";
}

std::string ApprovalGate::nobodyToAskText(const std::string& key, bool commandLine) {
    std::string text =
        "Nobody can approve " + key +
        " in Tolvane: it runs headless with no terminal to answer in and no notification service, "
        "so it didn't run. ";
    if (ApprovalCenter::alwaysAsk().contains(key))
        return text + key +
               " always asks the user: run it where someone can answer, in Tolvane's window or "
               "a headless Tolvane in a terminal.";
    text += "To let it run without asking, start Tolvane with --headless --allow " + key +
            " (or --allow all), or turn off Ask Before Risky Agent Actions (" TOLVANE_MCP_SETTINGS_PATH ", saved as "
            "askBeforeRiskyActions), then ";
    return text + (commandLine ? "try again." : "retry.");
}

}  // namespace tolvane
