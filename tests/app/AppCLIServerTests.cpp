// The built app, run headless as a real child, answering the command-line
// exchange in the user's default exchange folder: the tool's own client
// reaches it, its answers name it, and an agent tool runs there for the
// command line with the data the tool prints.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "cli/CLIChannel.h"
#include "cli/CLIExchange.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "foundation/Uuid.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AppCLIFixture : ::testing::Test, AppTestHome {
    HeldPort mcp;
    std::filesystem::path prefix = std::filesystem::canonical(binPath("Tolvane")).parent_path().parent_path();

    // Standard input is not a terminal and the home has no session bus: a
    // run as an agent's bridge or a CI job starts it, with nobody to ask.
    std::unique_ptr<ChildProcess> runHeadless(std::vector<std::string> more = {}) {
        const auto outputs = dir / ("run" + std::to_string(runs++));
        std::filesystem::create_directories(outputs);
        std::vector<std::string> arguments{"Tolvane", "--headless", "--port", mcp.text()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return std::make_unique<ChildProcess>(binPath("Tolvane"), arguments, outputs,
                                              std::filesystem::path("/dev/null"));
    }
    int runs = 0;

    CLIResponse send(CLIRequest::Command command, std::optional<std::string> tool = std::nullopt,
                     std::optional<std::string> arguments = std::nullopt) {
        const CLIRequest request(command, prefix.string(), std::move(tool), std::move(arguments), std::nullopt,
                                 Uuid::random().string());
        // The claim waits for the app to come up: it re-announces the
        // request until the app takes it.
        return CLIExchange("com.vantorel.tolvane", CLIChannel::directory()).send(request, 60, 60);
    }
};

}  // namespace

TEST_F(AppCLIFixture, AHeadlessAppAnswersTheCommandLineAndRunsItsTools) {
    auto app = runHeadless();

    const auto ping = send(CLIRequest::Command::ping);
    ASSERT_TRUE(ping.ok) << ping.error.value_or("") << app->standardError();
    ASSERT_TRUE(ping.app);
    EXPECT_EQ(ping.app->pid, app->pid());
    EXPECT_EQ(ping.app->headless, true);
    EXPECT_EQ(ping.app->path, prefix.string());
    ASSERT_TRUE(ping.mcp);
    EXPECT_TRUE(ping.mcp->enabled) << "headless, it always serves";
    EXPECT_EQ(ping.mcp->port, mcp.port());

    const auto listed = send(CLIRequest::Command::tool, "list_devices", "");
    ASSERT_TRUE(listed.ok) << listed.error.value_or("");
    ASSERT_TRUE(listed.result && listed.result->data);
    EXPECT_TRUE(nlohmann::json::parse(*listed.result->data).contains("devices")) << *listed.result->data;

    const auto activity = send(CLIRequest::Command::activity);
    ASSERT_TRUE(activity.ok && activity.calls);
    ASSERT_FALSE(activity.calls->empty());
    EXPECT_EQ(activity.calls->back().tool, "list_devices");
    EXPECT_EQ(activity.calls->back().agent, "tolvane-cli");

    // The exchange folder is the user's alone.
    EXPECT_EQ(modeOf(CLIChannel::directory()), 0700u);

    app->signal(SIGINT);
    EXPECT_EQ(app->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << app->standardError();
}

// With no terminal and no notification service a risky call can't wait two
// minutes for an answer nobody can give: it is refused at once with the ways
// to allow it, and --allow lets the same call through the gate.
TEST_F(AppCLIFixture, ARiskyCallWithNobodyToAskIsRefusedAtOnceAndRunsWhenAllowed) {
    const std::string arguments = R"({"url":"https://example.com/page"})";
    const std::string refusal = "Nobody can approve open_url in Tolvane";
    // A simulator runs: a call with no device to act on is refused for that
    // before anyone would be asked.
    StandInSimulators simulators;
    simulators.boot(simulators.create("Risky Phone"));
    const auto listed = [&] {
        return waitUntil([&] {
            const auto devices = send(CLIRequest::Command::tool, "list_devices", "{}");
            return devices.result && devices.result->text.find("Risky Phone") != std::string::npos;
        }, std::chrono::seconds(60));
    };
    {
        auto app = runHeadless();
        ASSERT_TRUE(listed()) << app->standardError();
        // The exchange's own limit is far below the approval's two minutes.
        const auto refused = send(CLIRequest::Command::tool, "open_url", arguments);
        const std::string text = refused.error.value_or("") + (refused.result ? refused.result->text : "");
        EXPECT_NE(text.find(refusal), std::string::npos) << text << app->standardError();
        EXPECT_NE(text.find("--headless --allow open_url"), std::string::npos) << text;
        EXPECT_NE(text.find("askBeforeRiskyActions"), std::string::npos) << text;
        // Nothing was put to the user, so no approval line names a notification.
        EXPECT_EQ(app->standardOutput().find("Answer in the notification"), std::string::npos);
        app->signal(SIGINT);
        EXPECT_EQ(app->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0))
            << app->standardError();
    }
    auto app = runHeadless({"--allow", "open_url"});
    ASSERT_TRUE(listed()) << app->standardError();
    const auto allowed = send(CLIRequest::Command::tool, "open_url", arguments);
    const std::string text = allowed.error.value_or("") + (allowed.result ? allowed.result->text : "");
    // Past the gate the tool itself acts: it opens the page on the simulator.
    EXPECT_FALSE(allowed.error) << text;
    EXPECT_NE(text.find("example.com/page"), std::string::npos) << text;
    EXPECT_EQ(text.find("approve"), std::string::npos) << text;
    app->signal(SIGINT);
    EXPECT_EQ(app->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << app->standardError();
}
