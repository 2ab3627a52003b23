#pragma once
// The windowed app under Xvfb on a session bus of the test's own, where the
// test serves the desktop's notification service, and an agent's tool calls
// made through tolvane-cli beside the test, each in a folder of its own.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../shell/AccessibleAppFixture.h"
#include "ChildProcess.h"
#include "Deadlines.h"
#include "NotificationServiceOnBus.h"

namespace tolvane::testing {

struct NotifiedAppFixture : AccessibleAppFixture {
    std::unique_ptr<NotificationServiceOnBus> desktop;

    void SetUp() override {
        AccessibleAppFixture::SetUp();
        // The session bus the accessibility bus's launcher is on, which the
        // app takes from DBUS_SESSION_BUS_ADDRESS.
        desktop = std::make_unique<NotificationServiceOnBus>(sessionBus());
    }
    void TearDown() override {
        AccessibleAppFixture::TearDown();
        desktop.reset();
    }
    std::string sessionBus() const { return "unix:path=" + (dir / "a11y" / "session").string(); }

    // A call made beside the test. A test that goes before it has ended
    // (failed, say, while the call waits on an answer nobody will give)
    // ends it then, rather than waiting out its deadline.
    class BackgroundCall {
      public:
        BackgroundCall(Aside<std::string> aside, std::shared_ptr<std::atomic<bool>> left)
            : aside_(std::move(aside)), left_(std::move(left)) {}
        BackgroundCall(BackgroundCall&&) = default;
        BackgroundCall& operator=(BackgroundCall&&) = default;
        ~BackgroundCall() {
            if (left_) *left_ = true;
        }
        template <class Rep, class Period>
        std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
            return aside_.wait_for(timeout);
        }
        std::string get() const { return aside_.get("the call's answer"); }

      private:
        Aside<std::string> aside_;
        std::shared_ptr<std::atomic<bool>> left_;
    };

    // `tolvane-cli call <words> --no-launch`, run beside the test: its
    // output and errors once it ends.
    BackgroundCall callInBackground(std::vector<std::string> words) {
        const auto folder = dir / ("notified-call" + std::to_string(++calls));
        std::filesystem::create_directories(folder);
        words.insert(words.begin(), {"tolvane-cli", "call"});
        words.push_back("--no-launch");
        auto left = std::make_shared<std::atomic<bool>>(false);
        return BackgroundCall(aside([folder, words, left] {
                                  ChildProcess child(binPath("tolvane-cli"), words, folder);
                                  const auto until =
                                      std::chrono::steady_clock::now() + std::chrono::seconds(150);
                                  while (!child.waitForEnd(std::chrono::milliseconds(100))) {
                                      if (*left) return std::string("[left by the test]");
                                      if (std::chrono::steady_clock::now() > until)
                                          return std::string("[no end]");
                                  }
                                  return child.standardOutput() + child.standardError();
                              }),
                              left);
    }
    int calls = 0;
};

}  // namespace tolvane::testing
