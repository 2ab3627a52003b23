// The agent set-up texts for installations in ordinary and awkward places,
// and when two connection stages are the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appmodel/AgentSetupTexts.h"
#include "appmodel/ConnectionStage.h"
#include "platform/InstallLayout.h"

using namespace tolvane;

namespace {

TEST(AppModelSetupTexts, EachTextNamesTheProgramAsOneArgumentWhateverItsPathHolds) {
    struct Case {
        std::string path;
        std::string quoted;  // as the shell commands carry it
    };
    const std::vector<Case> cases = {
        {"/opt/tolvane/bin/tolvane", "\"/opt/tolvane/bin/tolvane\""},
        {"/home/ann/My Apps/bin/tolvane", "\"/home/ann/My Apps/bin/tolvane\""},
        {"/srv/Ünïcode/bin/tolvane", "\"/srv/Ünïcode/bin/tolvane\""},
        // What the shell would still read inside double quotes stays text.
        {"/tmp/a\"b/$(rm -rf x)/`id`/c\\d/tolvane", "\"/tmp/a\\\"b/\\$(rm -rf x)/\\`id\\`/c\\\\d/tolvane\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AgentSetupTexts::claudeCodeCommand(c.path), "claude mcp add --scope user tolvane -- " + c.quoted);
        EXPECT_EQ(AgentSetupTexts::codexCommand(c.path), "codex mcp add tolvane -- " + c.quoted);
        const auto config = AgentSetupTexts::mcpJSONConfiguration(c.path);
        EXPECT_EQ(nlohmann::json::parse(config),
                  (nlohmann::json{{"mcpServers", {{"tolvane", {{"command", c.path}, {"args", nlohmann::json::array()}}}}}}));
    }
    EXPECT_EQ(AgentSetupTexts::mcpJSONConfiguration("/opt/tolvane/bin/tolvane"),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"tolvane\": {\n"
              "      \"command\": \"/opt/tolvane/bin/tolvane\",\n"
              "      \"args\": []\n"
              "    }\n"
              "  }\n"
              "}");
}

TEST(AppModelSetupTexts, TheProgramIsTheBridgeBesideTheRunningExecutable) {
    const auto program = AgentSetupTexts::bridgeProgram();
    EXPECT_EQ(program.filename(), "tolvane");
    EXPECT_EQ(program.parent_path(), InstallLayout::programPath()->parent_path());
    EXPECT_EQ(AgentSetupTexts::codexCommand(), AgentSetupTexts::codexCommand(program));
}

TEST(AppModelConnectionStage, StagesAreEqualOnlyWithTheSameCaseAndPayload) {
    DeviceRecord phone;
    phone.udid = "UDID-1";
    phone.name = "Phone";
    DeviceRecord renamed = phone;
    renamed.name = "Other";
    DeveloperModeWalkthrough::Device away{"UDID-1", "Phone", false, true, false, std::nullopt};
    auto back = away;
    back.restarted = true;

    using S = ConnectionStage;
    EXPECT_EQ(S{S::Waiting{}}, S{});
    EXPECT_EQ((S{S::DeveloperMode{phone, true}}), (S{S::DeveloperMode{phone, true}}));
    EXPECT_NE((S{S::DeveloperMode{phone, false}}), (S{S::DeveloperMode{phone, true}}));
    EXPECT_NE(S{S::Connecting{phone}}, S{S::Ready{phone}});
    EXPECT_NE(S{S::Connecting{phone}}, S{S::Connecting{renamed}});
    EXPECT_EQ(S{S::Restarting{away}}, S{S::Restarting{away}});
    EXPECT_NE(S{S::Restarting{away}}, S{S::Restarting{back}});
}

}  // namespace
