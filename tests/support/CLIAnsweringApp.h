#pragma once
// The app's end of the command-line exchange as tests play it: hears request
// notifications in the exchange folder, claims each request meant for it by
// deleting its file, and writes the answer the test gives.
//
//   CLIAnsweringApp app(folder, [](const CLIRequest& request) {
//       CLIResponse response;
//       response.id = request.id;
//       response.ok = true;
//       return response;
//   });
//
// An answer function that gives nothing claims the request and never
// answers (the app hangs). With `appPath`, requests stamped for another
// copy of the app are left where they are, as the app's server does.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/CLIChannel.h"
#include "cli/CLINotifications.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"

namespace tolvane::testing {

class CLIAnsweringApp {
  public:
    using Answer = std::function<std::optional<CLIResponse>(const CLIRequest&)>;

    CLIAnsweringApp(std::filesystem::path folder, Answer answer, std::optional<std::string> appPath = std::nullopt,
                    std::string bundleID = "com.vantorel.tolvane", CLIWatching watching = CLIWatching::automatic)
        : folder_(std::move(folder)), answer_(std::move(answer)), appPath_(std::move(appPath)), bundleID_(std::move(bundleID)) {
        CLIChannel::prepare(folder_);
        observer_ = CLINotificationObserver::observe(
            folder_, CLIChannel::requestName(bundleID_), std::nullopt, [this](const std::string& id) { take(id); },
            watching);
    }

    // The requests claimed so far, in order.
    std::vector<CLIRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int answered() const { return answered_; }

    // A successful answer carrying one tool result.
    static CLIResponse toolAnswer(const CLIRequest& request, CLIToolResult result) {
        CLIResponse response;
        response.id = request.id;
        response.ok = true;
        response.result = std::move(result);
        return response;
    }

  private:
    void take(const std::string& id) {
        const auto file = CLIChannel::requestURL(id, folder_);
        auto request = CLIChannel::read<CLIRequest>(file);
        if (!request) return;
        if (appPath_ && request->app && !request->app->empty() && *request->app != *appPath_) return;
        std::error_code error;
        if (!std::filesystem::remove(file, error)) return;  // taken already
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        auto response = answer_(*request);
        if (!response) return;
        // Counted before the answer is written: a caller that has read it
        // finds it counted.
        ++answered_;
        CLIChannel::write(*response, CLIChannel::responseURL(id, folder_));
        CLINotifications::post(folder_, CLIChannel::responseName(bundleID_), id);
    }

    std::filesystem::path folder_;
    Answer answer_;
    std::optional<std::string> appPath_;
    std::string bundleID_;
    mutable std::mutex mutex_;
    std::vector<CLIRequest> requests_;
    std::atomic<int> answered_{0};
    std::unique_ptr<CLINotificationObserver> observer_;  // last: stops before the rest goes
};

}  // namespace tolvane::testing
