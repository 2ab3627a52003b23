// The main window's side of software updates: the toolbar's Install Update
// button appears while the controller reminds of an update, with the
// update's help text, and asks the controller; Check for Updates follows
// whether a check can start or an update is ready.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QToolBar>

#include "PlayedUpdateFramework.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "analytics/Analytics.h"
#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "foundation/UserDefaults.h"
#include "shell/AppCommands.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/WindowManager.h"
#include "updates/UpdateTiming.h"
#include "updates/Updater.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct MainWindowUpdaterFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<PlayedUpdateFramework> framework = std::make_shared<PlayedUpdateFramework>();

    void SetUp() override { qtApplication(); }
    void TearDown() override { HandoffCenter::install(nullptr); }
};

}  // namespace

TEST_F(MainWindowUpdaterFixture, TheInstallButtonShowsWhileAnUpdateIsRemindedOfAndAsksTheController) {
    AppModel::Services services;
    services.defaults = defaults;
    services.handoff = std::make_shared<HandoffCenter>();
    auto model = std::make_shared<AppModel>(false, std::move(services));
    WindowManager windows(defaults);
    AppDelegate delegate(windows);
    auto updater = Updater::create(Analytics::shared(), {framework, defaults, nullptr, [] { return 3600.0; }});
    MainWindow window(model, windows, delegate);
    window.setUpdater(updater);
    runEvents();

    QAction* install = window.installUpdateButton();
    ASSERT_TRUE(install);
    EXPECT_FALSE(install->isVisible());
    EXPECT_FALSE(window.appCommands()->checkForUpdatesItem()->isEnabled());

    framework->setCanCheck(true);
    ASSERT_TRUE(runEventsUntil([&] { return window.appCommands()->checkForUpdatesItem()->isEnabled(); }));

    // Found in the background: the toolbar reminds of it.
    framework->delegates.willShowUpdate("2.0", UpdateFramework::Stage::downloaded, false);
    ASSERT_TRUE(runEventsUntil([&] { return install->isVisible(); }));
    EXPECT_EQ(install->text(), "Install Update");
    EXPECT_EQ(install->toolTip().toStdString(), (AvailableUpdate{"2.0", true, updater->installsWhenIdle().get()}.help()));
    install->trigger();
    EXPECT_EQ(framework->userChecks, 1);

    // The user turned to it: the reminder goes, and the button with it.
    framework->delegates.userTurnedToUpdate();
    ASSERT_TRUE(runEventsUntil([&] { return !install->isVisible(); }));

    // A ready update keeps the command enabled though no check can start.
    framework->setCanCheck(false);
    framework->delegates.willInstallOnQuit("2.0", [] {});
    runEvents();
    EXPECT_TRUE(window.appCommands()->checkForUpdatesItem()->isEnabled());
}
