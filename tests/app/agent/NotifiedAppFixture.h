#pragma once
// The windowed app under Xvfb on a session bus of the test's own, where the
// test serves the desktop's notification service, and an agent's tool calls
// made through tolvane-cli beside the test, each in a folder of its own.
#include <filesystem>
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

    // `tolvane-cli call <words> --no-launch`, run beside the test: its
    // output and errors once it ends (or the app does).
    const Aside<std::string>& callInBackground(std::vector<std::string> words) {
        const auto folder = dir / ("notified-call" + std::to_string(++calls));
        std::filesystem::create_directories(folder);
        words.insert(words.begin(), {"tolvane-cli", "call"});
        words.push_back("--no-launch");
        return besideTheApp([folder, words] {
            ChildProcess child(binPath("tolvane-cli"), words, folder);
            if (!child.waitForEnd(std::chrono::seconds(150))) return std::string("[no end]");
            return child.standardOutput() + child.standardError();
        });
    }
    int calls = 0;
};

}  // namespace tolvane::testing
