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

    std::unique_ptr<ChildProcess> runHeadless() {
        const auto outputs = dir / "run";
        std::filesystem::create_directories(outputs);
        return std::make_unique<ChildProcess>(binPath("Tolvane"),
                                              std::vector<std::string>{"Tolvane", "--headless", "--port", mcp.text()},
                                              outputs);
    }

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
