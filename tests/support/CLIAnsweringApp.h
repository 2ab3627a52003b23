#pragma once
// The app's side of the command-line exchange as a test plays it: hears
// request files in the exchange folder, claims each one by deleting it,
// records it and answers with what the test's function gives (nothing:
// claimed but never answered).
//
//   CLIAnsweringApp app(folder, [](const CLIRequest& r) { return okAnswer(r); });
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

    CLIAnsweringApp(std::filesystem::path folder, Answer answer, std::string bundleID = "com.vantorel.tolvane")
        : folder_(std::move(folder)), answer_(std::move(answer)) {
        CLIChannel::prepare(folder_);
        observer_ = CLINotificationObserver::observe(folder_, CLIChannel::requestName(bundleID), std::nullopt,
                                                     [this, bundleID](const std::string& id) { take(id, bundleID); });
    }
    ~CLIAnsweringApp() { observer_.reset(); }

    std::vector<CLIRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void take(const std::string& id, const std::string& bundleID) {
        const auto file = CLIChannel::requestURL(id, folder_);
        auto request = CLIChannel::read<CLIRequest>(file);
        std::error_code ec;
        if (!request || !std::filesystem::remove(file, ec)) return;  // taken already
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        if (auto response = answer_(*request)) {
            CLIChannel::write(*response, CLIChannel::responseURL(id, folder_));
            CLINotifications::post(folder_, CLIChannel::responseName(bundleID), id);
        }
    }

    std::filesystem::path folder_;
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<CLIRequest> requests_;
    std::unique_ptr<CLINotificationObserver> observer_;
};

}  // namespace tolvane::testing
