#pragma once
// The command-line tool's side of the exchange: hands one request to the
// running app and waits for its answer.
//
//   CLIExchange exchange(bundleID, CLIChannel::directory());
//   CLIResponse answer = exchange.send(request, 10, 60, [pid] { return processExists(pid); }, 4,
//                                      [] { note("waiting for approval"); });
//
// It writes the request file, announces it and keeps announcing it about
// every second until the app claims it (by deleting the file), then waits
// for the response file, woken by the app's notification or by its own
// quarter-second ticker. Both files are deleted on every way out.
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"

namespace tolvane {

// The ways a wait ends without an answer; the command-line tool words them.
class CLIExchangeError : public std::exception {
  public:
    enum class Kind {
        notAnswering,  // nobody claimed the request within the claim limit
        timedOut,      // claimed, but no answer within the limit counted from the claim
        appQuit,       // claimed, then the app was gone with no answer there
        appGone,       // not claimed, and the app's process is gone
    };

    explicit CLIExchangeError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // The case's name ("notAnswering"), not a text for people.
    const char* what() const noexcept override;
    bool operator==(const CLIExchangeError& other) const { return kind_ == other.kind_; }

  private:
    Kind kind_;
};

struct CLIExchange {
    std::string bundleID;  // of the app addressed; the notification names come from it
    std::filesystem::path directory;

    CLIExchange(std::string bundleID, std::filesystem::path directory);

    // Sends the request and gives the app's response, or the failure
    // response "Tolvane's answer couldn't be read. …" when the response
    // file is unreadable or answers another request. Limits are seconds on
    // the process clock: `claimTimeout` from the start, `timeout` and
    // `waitingAfter` from the claim. `isAlive` is asked at most once a
    // second, before the claim and after it; `onWaiting` is called at most once. Both run
    // on the calling thread. Throws CLIExchangeError, the folder's or the
    // write's error, or CancellationError when the calling task is
    // cancelled.
    CLIResponse send(const CLIRequest& request, double claimTimeout, double timeout,
                     const std::function<bool()>& isAlive = {}, double waitingAfter = 0,
                     const std::function<void()>& onWaiting = {}) const;
};

}  // namespace tolvane
