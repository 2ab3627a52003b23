#pragma once
// The built app run headless as a real child in a home of its own, with the
// stand-in's simulators: tool calls reach it through the command-line
// exchange, and a simulator made for the test is booted before the app
// starts and shut down again when the test ends, however it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "TestSupport.h"
#include "cli/CLIChannel.h"
#include "cli/CLIExchange.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "foundation/Uuid.h"
#include "platform/Shell.h"

namespace tolvane::testing {

struct HeadlessAppWithSimulator : ::testing::Test, AppTestHome {
    HeldPort mcp;
    ScopedEnv xcrun{"TOLVANE_XCRUN", binPath("xcrun").string()};
    std::filesystem::path prefix = std::filesystem::canonical(binPath("Tolvane")).parent_path().parent_path();
    std::string booted;

    std::unique_ptr<ChildProcess> runHeadless() {
        const auto outputs = dir / "run";
        std::filesystem::create_directories(outputs);
        return std::make_unique<ChildProcess>(
            binPath("Tolvane"), std::vector<std::string>{"Tolvane", "--headless", "--port", mcp.text()}, outputs,
            std::filesystem::path("/dev/null"));
    }

    // One tool call; `arguments` is the call's JSON object, empty for none.
    CLIResponse call(const std::string& tool, const std::string& arguments) {
        const CLIRequest request(CLIRequest::Command::tool, prefix.string(), tool, arguments, std::nullopt,
                                 Uuid::random().string());
        return CLIExchange("com.vantorel.tolvane", CLIChannel::directory()).send(request, 60, 60);
    }

    // The stand-in's simctl with these words: its output, without its last line end.
    std::string simctl(const std::vector<std::string>& words) {
        std::vector<std::string> arguments{"simctl"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        auto output = Shell::run(binPath("xcrun").string(), arguments, std::nullopt, 30, std::nullopt, false,
                                 std::nullopt, nullptr);
        EXPECT_EQ(output.status, 0) << output.stderrText();
        auto text = output.stdoutText();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    // A running iPhone simulator of this name, which the app lists; its UDID.
    std::string bootedSimulator(const std::string& name) {
        booted = simctl({"create", name, "com.apple.CoreSimulator.SimDeviceType.iPhone-17",
                         "com.apple.CoreSimulator.SimRuntime.iOS-27-0"});
        if (!booted.empty()) simctl({"boot", booted});
        return booted;
    }

    void TearDown() override {
        if (!booted.empty()) simctl({"shutdown", booted});
    }
};

}  // namespace tolvane::testing
