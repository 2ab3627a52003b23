#pragma once
// Debian's real adb server on a private loopback port, as a child of the
// test (adb's "nodaemon server", so its process id is ours to end), with its
// keys in a folder of its own. ANDROID_ADB_SERVER_PORT names it to the code
// under test while the object lives.
//
//   RealADBServer adb;
//   auto devices = ADB::listDevices(adb.server());
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "HeldPort.h"
#include "TestSupport.h"
#include "android/ADBServer.h"
#include "foundation/TolvaneError.h"

namespace tolvane::testing {

class RealADBServer {
public:
    static constexpr const char* program = "/usr/bin/adb";

    RealADBServer() {
        std::filesystem::create_directories(home_.path() / "home");
        // adb's server takes its port though our socket holds it: it binds
        // with SO_REUSEADDR, and the held socket never listens.
        child_ = std::make_unique<ChildProcess>(
            "/usr/bin/env",
            std::vector<std::string>{"env", "HOME=" + (home_.path() / "home").string(), program, "-P", port_.text(),
                                     "nodaemon", "server"},
            home_.path());
        env_.emplace("ANDROID_ADB_SERVER_PORT", port_.text());
        if (!waitUntil([&] { return answers(); }, std::chrono::seconds(20)))
            throw std::runtime_error("adb's server never answered: " + child_->standardError());
    }
    ~RealADBServer() {
        if (child_) {
            child_->signal(SIGTERM);
            child_->waitForEnd(std::chrono::seconds(10));
        }
    }

    ADBServer server() const { return ADBServer{"127.0.0.1", port_.port()}; }
    std::uint16_t port() const { return port_.port(); }
    std::string portText() const { return port_.text(); }
    pid_t pid() const { return child_->pid(); }
    // The adb tool's own home: where its keys live.
    std::filesystem::path home() const { return home_.path() / "home"; }
    bool answers() const {
        try {
            return ADB::hostRequest("host:version", server()).has_value();
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    TempDir home_;
    HeldPort port_;
    std::unique_ptr<ChildProcess> child_;
    std::optional<ScopedEnv> env_;
};

}  // namespace tolvane::testing
