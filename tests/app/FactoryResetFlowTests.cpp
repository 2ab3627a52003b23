// The factory reset's flow over a real model: a cancelled question changes
// nothing; a confirmed one shuts the model down, erases the app's folders
// and settings, keeps recordings, starts the relaunch shell and ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "headless/FactoryResetFlow.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The hooks record what the flow asks for instead of doing it, so a confirmed reset can run to its
// end inside the test process, and the checks can follow it.
struct FactoryResetFlowFixture : ::testing::Test {
    TempDir dir;
    // These paths are built from dir, so dir must stay declared above them: members are
    // initialised in declaration order. The same holds for defaults and standardDefaults below.
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    ScopedEnv videos{"XDG_VIDEOS_DIR", (dir / "videos").string()};
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", nullptr};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<AppModel> model;
    // Empty until the exit hook runs, which tells "never asked to end" apart from ending with
    // status 0.
    std::optional<int> exited;
    std::string script, program;

    void SetUp() override {
        MainQueue::resetForTesting();
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        defaults->set("mcpPort", 47900);
        // One marker file per folder: a confirmed reset must remove the first two folders and
        // leave the one in videos.
        for (const auto& folder : {dir / "data" / "Tolvane", dir / "cache" / "Tolvane", dir / "videos"}) {
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "kept-or-not") << "x";
        }
    }
    void TearDown() override {
        HandoffCenter::install(nullptr);
    }
    // The hooks capture this, so they must not be called once the fixture is gone; answer is
    // copied because this function returns before the question is asked.
    FactoryResetFlow::Hooks hooks(bool answer) {
        FactoryResetFlow::Hooks made;
        made.confirm = [answer](const std::string& message, const std::string& informative) {
            EXPECT_EQ(message, "Factory Reset Tolvane?");
            EXPECT_EQ(informative,
                      "Erases all settings and data, then relaunches. Recordings and screenshots are kept.");
            return answer;
        };
        made.relaunch = [this](const std::string& s, const std::string& p) {
            script = s;
            program = p;
        };
        made.exit = [this](int status) { exited = status; };
        made.program = "/opt/tolvane/bin/Tolvane";
        return made;
    }
};

}  // namespace

TEST_F(FactoryResetFlowFixture, CancelLeavesEverything) {
    FactoryResetFlow::confirm(
        [model = model](std::function<void()> done) { model->shutDown(std::move(done)); }, hooks(false));
    // Runs what is already queued, so the checks below can't pass merely because an erasure was
    // still waiting its turn.
    MainQueue::drain();
    EXPECT_FALSE(exited);
    EXPECT_EQ(defaults->integer("mcpPort"), 47900);
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "Tolvane" / "kept-or-not"));
}

TEST_F(FactoryResetFlowFixture, ConfirmErasesTheAppsDataAndStartsItAgain) {
    FactoryResetFlow::confirm(
        [model = model](std::function<void()> done) { model->shutDown(std::move(done)); }, hooks(true));
    // The shutdown may finish through queued work, so the queue is run until the exit hook fires.
    // It has to be an ASSERT: the next line dereferences exited.
    ASSERT_TRUE(MainQueue::runUntil([&] { return exited.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(*exited, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "Tolvane"));
    EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "Tolvane"));
    EXPECT_TRUE(std::filesystem::exists(dir / "videos" / "kept-or-not"));
    EXPECT_FALSE(defaults->contains("mcpPort"));
    // kill -0 sends no signal and only tests that the process exists. For pid 4242 the shell polls
    // every 0.2 seconds until 4242 is gone, waits one second more, then replaces itself with "$0",
    // the program handed over separately, so its path needs no quoting inside the script.
    EXPECT_EQ(script, "while kill -0 " + std::to_string(::getpid()) +
                          " 2>/dev/null; do sleep 0.2; done; sleep 1; exec \"$0\"");
    EXPECT_EQ(program, "/opt/tolvane/bin/Tolvane");
}
