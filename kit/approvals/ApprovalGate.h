#pragma once
// The tool gate the app installs on its MCP server and uses for the
// command-line tool's calls: it lets a call with a gate key run, or asks the
// user through the approval centre and turns a refusal or silence into the
// sentence the call ends with, so that nothing reaches the device.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolfacts/ApprovalQuestion.h"

namespace tolvane {

class ApprovalCenter;

class ApprovalGate {
  public:
    // How long a request waits for the user.
    static constexpr double answerTimeout = 120;
    // How long the gate waits for the first listing of the devices.
    static constexpr double deviceListWait = 5;

    // `waitForDevices` returns once the devices are listed or the given
    // seconds passed; `showApprovals` brings the approvals into view before
    // a request is made; `canAsk` says whether anyone can answer at all (a
    // window, a terminal, a notification service), on the calling thread.
    // Any may be empty (empty `canAsk`: someone can). `headless` says where
    // the user answers, for the text of an unanswered request.
    ApprovalGate(std::weak_ptr<ApprovalCenter> center, bool headless,
                 std::function<void(double seconds)> waitForDevices = {},
                 std::function<void()> showApprovals = {}, std::function<bool()> canAsk = {});

    // Runs on the calling task's thread and blocks while the user is asked.
    // Nothing: the call may run; else the refusal text (command-line wording
    // when `commandLine`). With the centre gone every call may run.
    std::optional<std::string> authorize(const ApprovalQuestion& question, bool commandLine = false) const;

    // The refusal texts, for a user who declined and for a request nobody
    // answered in the `answerWindow` seconds the user had.
    static std::string declinedText(const std::string& key, bool commandLine);
    static std::string unansweredText(const std::string& key, bool commandLine, bool headless,
                                      double answerWindow = answerTimeout);
    // The refusal of a call that needs an approval nobody can give.
    static std::string nobodyToAskText(const std::string& key, bool commandLine);

  private:
    std::weak_ptr<ApprovalCenter> center_;
    bool headless_;
    std::function<void(double)> waitForDevices_;
    std::function<void()> showApprovals_;
    std::function<bool()> canAsk_;
};

}  // namespace tolvane
