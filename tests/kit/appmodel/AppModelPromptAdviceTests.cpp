// A system prompt that a screen-reading tool sees, once the app's model is
// set up: the prompt reaches the user through the model's hand-off centre,
// and the advice the agent gets says so and follows the model's
// act-for-user settings (a prompt an agent may answer isn't posted).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appmodel/AppModel.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "FakeAgentHost.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "kit/accessibility/TreeFixtures.h"
#include "mcp/MCPCall.h"
#include "screentools/PromptHandoff.h"
#include "screentools/ScreenHandlers.h"
#include "ScriptedEngine.h"
#include "TestSupport.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

namespace tt = TolvaneTools;

struct AppModelPromptAdviceFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<HandoffCenter> handoff = std::make_shared<HandoffCenter>();
    std::shared_ptr<ActForUser> actForUser =
        std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-prompt-test"});
    std::unique_ptr<AppModel> model;

    DeviceRecord device = bootedPhoneRecord("PROMPT-SIM", "iPhone 17");
    std::shared_ptr<FakeAgentHost> host = std::make_shared<FakeAgentHost>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>(device);
    std::string shown;  // the one line of the screen

    void SetUp() override {
        MainQueue::resetForTesting();
        // The app's model and its centre share the one store of settings.
        ActForUser::setShared(actForUser);
        AppModel::Services services;
        services.defaults = defaults;
        services.clock = std::make_shared<ManualClock>();
        services.handoff = handoff;
        model = std::make_unique<AppModel>(true, std::move(services));
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        engine->tree = [this] {
            return appTree({elementNode("line", "StaticText", shown, Rect(20, 300, 350, 30))}, 7, "SpringBoard");
        };
    }
    void TearDown() override {
        model.reset();
        MainQueue::drain();
        HandoffCenter::install(nullptr);
        tt::installPromptHandoff({});
        ActForUser::setShared(nullptr);
    }

    // list_elements on a tool's own thread while this one serves the main
    // queue, as in the app: the answer's last text piece.
    std::string advice() {
        auto task = Task<std::string>::spawn([this] {
            tt::ToolContext context{host, std::make_shared<tt::Listings>(), {}};
            const auto call = std::make_shared<MCPCall>(std::nullopt, false);
            const auto pieces =
                MCPCall::withCurrent(call, [&] { return tt::listElements(nlohmann::json::object(), context); });
            return pieces.back().text;
        });
        EXPECT_TRUE(MainQueue::runUntil([&] { return task.waitFor(std::chrono::milliseconds(0)); },
                                        std::chrono::seconds(30)));
        return task.value();
    }
};

}  // namespace

TEST_F(AppModelPromptAdviceFixture, APromptGoesToTheUserAndTheAdviceFollowsTheModelsSettings) {
    struct Case {
        std::string name;
        std::string line;
        ActForUserMode mode;
        std::string advice;
        std::size_t requests;  // open hand-offs after the call
    };
    const std::vector<Case> cases{
        {"only the user answers", "Enter Passcode", ActForUserMode::alwaysAsk,
         "\u26A0\uFE0F The device is asking for its passcode. The user has been notified. Call "
         "request_human_action to wait for them.",
         1},
        {"the user lets agents answer", "Allow Paste", ActForUserMode::alwaysAllow,
         "\u26A0\uFE0F iOS is asking whether an app may paste from another app. The user lets you answer it for "
         "them: call handle_alert action=accept (or dismiss).",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown = c.line;
        actForUser->setMode(c.mode);
        EXPECT_EQ(advice(), c.advice);
        EXPECT_EQ(handoff->pending().size(), c.requests);
    }
    ASSERT_EQ(handoff->pending().size(), 1u);
    EXPECT_EQ(handoff->pending().front().reason, "The device is asking for its passcode.");
    EXPECT_FALSE(handoff->pending().front().fromAgent);
}
