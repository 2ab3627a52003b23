// The windows at their least size fit a small screen, 1024×600 with a panel
// and the desktop's title bar: at that size the main window keeps its
// Filter, its Bug button and the mirror's control bar inside, and a device's
// own window its control bar.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include <string>
#include <vector>

#include "LiveMirrors.h"
#include "detail/DeviceControlBar.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "sidebar/SidebarView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The screen, less a panel along one edge and a window's title bar.
constexpr int screenWidth = 1024;
constexpr int screenHeight = 600;
constexpr int panel = 28;
constexpr int titleBar = 32;

struct SmallScreenFixture : LiveMirrorsFixture {
    // Whether each of `parts` lies whole inside the window.
    static void expectInside(QWidget* window, const std::vector<std::pair<const char*, QWidget*>>& parts) {
        for (const auto& [what, part] : parts) {
            ASSERT_TRUE(part) << what;
            const QRect at(part->mapTo(window, QPoint()), part->size());
            EXPECT_TRUE(part->isVisible() && window->rect().contains(at))
                << what << " at " << at.y() << "+" << at.height() << " in " << window->height();
        }
    }
};

TEST_F(SmallScreenFixture, TheWindowsAtTheirLeastSizeFitASmallScreenWithTheirBarsInside) {
    const auto [main, own] = mainAndOwnWindows();
    ASSERT_TRUE(main && own);
    for (QWidget* window : {static_cast<QWidget*>(main), own}) {
        SCOPED_TRACE(window->objectName().toStdString());
        const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
        EXPECT_LE(least.width(), screenWidth);
        EXPECT_LE(least.height() + titleBar, screenHeight - panel);
        window->resize(least);
        ASSERT_TRUE(runEventsUntil([&] {
            return window->size() == least && window->findChild<DeviceControlBar*>() &&
                   window->findChild<DeviceControlBar*>()->isVisible();
        }));
    }
    expectInside(main, {{"the Filter", main->content()->sidebar()->filterField()},
                        {"the Bug button", main->content()->sidebar()->bugReportButton()},
                        {"the control bar", main->findChild<DeviceControlBar*>()}});
    expectInside(own, {{"the control bar", own->findChild<DeviceControlBar*>()}});
}

}  // namespace
