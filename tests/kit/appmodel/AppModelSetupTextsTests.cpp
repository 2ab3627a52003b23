// The agent set-up texts for installations in ordinary and awkward places,
// and when two connection stages are the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "appmodel/AgentSetupTexts.h"
#include "appmodel/ConnectionStage.h"
#include "headless/AgentSetup.h"
#include "platform/InstallLayout.h"
#include "platform/Shell.h"

using namespace tolvane;

namespace {

// The window's texts are the terminal's and tolvane-cli's: the bridge
// started headless, with the variables of this process an app it starts
// must share, the program one argument of the shell whatever its path holds.
TEST(AppModelSetupTexts, EachTextIsTheSetUpTheTerminalAndTheCommandLineGive) {
    // Both variables are set before processEnvironment() is read, so the expected lines are built
    // from the values the texts under test find in this process. The data directory's name holds a
    // space on purpose: the quoting check further down depends on it.
    tolvane::testing::TempDir dir;
    tolvane::testing::ScopedEnv home("HOME", (dir / "home").string());
    tolvane::testing::ScopedEnv data("XDG_DATA_HOME", (dir / "my data").string());
    const auto environment = Shell::processEnvironment();
    // An ordinary path, one with a space, and one with a double quote, a command substitution,
    // backticks and a backslash. None of them is run or has to exist; only the generated text is
    // compared.
    for (const std::string path : {"/opt/tolvane/bin/tolvane", "/home/ann/My Apps/bin/tolvane",
                                   "/tmp/a\"b/$(rm -rf x)/`id`/c\\d/tolvane"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(AgentSetupTexts::claudeCodeCommand(path), AgentSetup::setupLine(AgentClient::claude, path, environment));
        EXPECT_EQ(AgentSetupTexts::codexCommand(path), AgentSetup::setupLine(AgentClient::codex, path, environment));
        // Compared as parsed JSON, so key order and whitespace don't count here; the layout is
        // checked on the raw text at the end of the test.
        EXPECT_EQ(nlohmann::json::parse(AgentSetupTexts::mcpJSONConfiguration(path)),
                  AgentSetup::setupConfiguration(path, environment));
    }
    // The comparisons above would also pass if both sides went wrong in the same way, so the
    // pieces that matter are spelled out literally from here on.
    const auto line = AgentSetupTexts::claudeCodeCommand("/opt/tolvane/bin/tolvane");
    EXPECT_TRUE(line.starts_with("claude mcp add --scope user tolvane --env ")) << line;
    // The quotes enclose the whole assignment, name included, and the spaces around it are part of
    // the search, so a value ending in "my data" reaches the command as one argument.
    EXPECT_NE(line.find(" --env \"XDG_DATA_HOME=" + (dir / "my data").string() + "\" "), std::string::npos) << line;
    // A path without special characters stays unquoted, and nothing may follow --headless.
    EXPECT_TRUE(line.ends_with(" -- /opt/tolvane/bin/tolvane --headless")) << line;
    const auto configuration = AgentSetupTexts::mcpJSONConfiguration("/opt/tolvane/bin/tolvane");
    EXPECT_TRUE(configuration.starts_with("{\n  \"mcpServers\": {\n    \"tolvane\": {\n      \"args\": [\n"))
        << configuration;
    EXPECT_FALSE(configuration.ends_with("\n"));
}

TEST(AppModelSetupTexts, TheProgramIsTheBridgeBesideTheRunningExecutable) {
    const auto program = AgentSetupTexts::bridgeProgram();
    EXPECT_EQ(program.filename(), "tolvane");
    EXPECT_EQ(program.parent_path(), InstallLayout::programPath()->parent_path());
    // Leaving out the argument must give the same text as passing bridgeProgram() explicitly.
    EXPECT_EQ(AgentSetupTexts::codexCommand(), AgentSetupTexts::codexCommand(program));
}

TEST(AppModelConnectionStage, StagesAreEqualOnlyWithTheSameCaseAndPayload) {
    DeviceRecord phone;
    phone.udid = DeviceIdentifier("UDID-1");
    phone.name = "Phone";
    // Same identifier, different name: an equality that looked only at the udid would take the two
    // records for one.
    DeviceRecord renamed = phone;
    renamed.name = "Other";
    DeveloperModeWalkthrough::Device away{DeviceIdentifier("UDID-1"), "Phone", false, true, false, std::nullopt};
    // A copy that differs only in restarted, so the last check below fails if equality skips that
    // flag.
    auto back = away;
    back.restarted = true;

    using S = ConnectionStage;
    // A default-constructed stage is Waiting.
    EXPECT_EQ(S{S::Waiting{}}, S{});
    EXPECT_EQ((S{S::DeveloperMode{phone, true}}), (S{S::DeveloperMode{phone, true}}));
    EXPECT_NE((S{S::DeveloperMode{phone, false}}), (S{S::DeveloperMode{phone, true}}));
    // The payload is the same phone on both sides, so only the case can tell these two apart.
    EXPECT_NE(S{S::Connecting{phone}}, S{S::Ready{phone}});
    EXPECT_NE(S{S::Connecting{phone}}, S{S::Connecting{renamed}});
    EXPECT_EQ(S{S::Restarting{away}}, S{S::Restarting{away}});
    EXPECT_NE(S{S::Restarting{away}}, S{S::Restarting{back}});
}

}  // namespace
