// A menu item over a real app model: it acts on the model while the model
// lives and does nothing once it is gone.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <memory>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "common/ModelMenuItem.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(ModelMenuItem, ActsOnTheModelWhileItLivesAndOnNothingOnceItIsGone) {
    qtApplication();
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    auto model = windowTestModel(UserDefaults::inMemory());
    QMenu menu;
    int acted = 0;
    AppModel* reached = nullptr;
    QAction* item = modelMenuItem(&menu, QStringLiteral("Reconnect"), model, [&](AppModel& held) {
        ++acted;
        reached = &held;
    });
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().front(), item);
    EXPECT_EQ(item->text().toStdString(), "Reconnect");

    item->trigger();
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(reached, model.get());

    // The menu holds the model weakly: once the app lets it go, the item is inert.
    model.reset();
    runEvents();
    HandoffCenter::install(nullptr);
    item->trigger();
    EXPECT_EQ(acted, 1);
}
