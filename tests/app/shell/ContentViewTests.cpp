// The main window's content around its detail column: the inspector the
// connection guide hides and gives back (unless the user opened it over the
// guide), the inspector toggle, and Ctrl+F into the sidebar's filter field.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSplitter>

#include "ShellFixture.h"
#include "canvas/DeviceCanvases.h"
#include "common/FocusedValues.h"
#include "common/PaneToggle.h"
#include "devicepanel/DevicePanel.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/RoutedContent.h"
#include "sidebar/SidebarView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct ContentViewFixture : ShellFixture {
    MainWindow* main = nullptr;
    ContentView* content = nullptr;

    void openMain() {
        main = qobject_cast<MainWindow*>(windows().open("main"));
        ASSERT_TRUE(main);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        content = main->content();
    }
    // The main window over a phone's screen view.
    void openMainOnAPhone() {
        model->registry()->store(readyPhone("PHONE-1"));
        model->select(std::string("PHONE-1"));
        openMain();
        ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::viewScreen; }));
    }
    // As a window manager forces a size: the window's own least size set
    // aside. The least size it had.
    QSize leastSizeSetAside() {
        main->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        const QSize least = main->minimumSize();
        main->setMinimumSize(0, 0);
        return least;
    }
};

}  // namespace

TEST_F(ContentViewFixture, TheGuideHidesTheInspectorAndGivesItBack) {
    openMain();
    // No device yet: the guide waits for one, and the inspector makes room.
    ASSERT_EQ(content->route(), DetailRoute::Detail::guide);
    EXPECT_FALSE(content->showInspector()->value());
    EXPECT_TRUE(content->inspector()->isHidden());

    const auto registry = model->registry();
    registry->store(readyPhone("PHONE-1"));
    // A phone still being identified is what the guide shows next.
    auto identifying = readyPhone("PHONE-2", "New iPhone");
    identifying.osVersion.reset();
    identifying.probe.reset();
    registry->store(identifying);
    model->select(std::string("PHONE-1"));
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::viewScreen; }));
    EXPECT_TRUE(content->showInspector()->value());
    EXPECT_FALSE(content->inspector()->isHidden());

    // Opened by the user over the guide, it stays when the guide goes.
    model->select(std::string("PHONE-2"));
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::guide; }));
    EXPECT_FALSE(content->showInspector()->value());
    QTest::mouseClick(content->inspectorToggle(), Qt::LeftButton);
    EXPECT_TRUE(content->showInspector()->value());
    // Another change while the guide stays up leaves it open.
    registry->store(readyPhone("PHONE-3", "Spare iPhone"));
    runEvents();
    EXPECT_EQ(content->route(), DetailRoute::Detail::guide);
    EXPECT_TRUE(content->showInspector()->value());
    model->select(std::string("PHONE-1"));
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::viewScreen; }));
    EXPECT_TRUE(content->showInspector()->value());

    // Closed by the user, the guide has nothing to give back.
    QTest::mouseClick(content->inspectorToggle(), Qt::LeftButton);
    EXPECT_FALSE(content->showInspector()->value());
    model->select(std::string("PHONE-2"));
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::guide; }));
    model->select(std::string("PHONE-1"));
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::viewScreen; }));
    EXPECT_FALSE(content->showInspector()->value());
}

TEST_F(ContentViewFixture, TheToggleAndItsBindingReachTheDetailColumn) {
    openMain();
    auto* toggle = content->inspectorToggle();
    EXPECT_EQ(toggle->text(), "Inspector");
    EXPECT_EQ(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0));
    EXPECT_TRUE(toggle->toolTip().startsWith("Show or hide the inspector (")) << toggle->toolTip().toStdString();
    EXPECT_TRUE(content->showsToolbarToggle());
    EXPECT_TRUE(toggle->isVisible());
    // A view in the detail column finds the window's inspector; one outside doesn't.
    EXPECT_EQ(inspectorSwitch(content->detail()->current()), content->showInspector());
    EXPECT_EQ(inspectorSwitch(content->sidebar()), nullptr);
}

TEST_F(ContentViewFixture, CtrlFFocusesTheFilterFieldBringingTheSidebarBack) {
    openMain();
    main->activateWindow();
    auto* filter = content->sidebar()->filterField();
    QTest::keyClick(main, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(filter->hasFocus());

    content->detail()->setFocus();
    content->sidebar()->hide();
    QTest::keyClick(main, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(content->sidebar()->isHidden());
    // The field takes the focus a moment later, once the sidebar is back.
    EXPECT_FALSE(filter->hasFocus());
    EXPECT_TRUE(runEventsUntil([&] { return filter->hasFocus(); }));
}

TEST_F(ContentViewFixture, TheMenusReadWhatTheWindowShowsWhereverItsFocusIs) {
    openMain();
    auto canvas = model->canvases().make();
    model->showCanvas(canvas);
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::canvas; }));
    // A menu closed with Escape leaves the focus on the menu bar; a row of
    // the sidebar may have it too: the window still shows the canvas.
    for (QWidget* focus : {static_cast<QWidget*>(main->menuBar()), static_cast<QWidget*>(content->sidebar())}) {
        focus->setFocusPolicy(Qt::StrongFocus);
        focus->setFocus();
        runEvents();
        const auto values = focusedValues(main);
        EXPECT_EQ(values.deviceCanvas, canvas) << focus->metaObject()->className();
        EXPECT_TRUE(values.reportBug) << focus->metaObject()->className();
    }
}

// A tiling desktop gives the window less than its least size (a half or a
// third of a screen), whatever the window asks: the inspector's switch and
// buttons are then shown whole or a scroll away, never cut off at the
// window's edge; at the window's own least size nothing scrolls. Where the
// three columns don't fit side by side, the inspector has given way to the
// detail, and its toggle brings it back over the detail's trailing edge.
TEST_F(ContentViewFixture, AWindowTiledNarrowerThanItsLeastWidthScrollsToTheInspector) {
    openMainOnAPhone();
    if (HasFatalFailure()) return;
    auto* panel = static_cast<DevicePanel*>(content->inspector());
    panel->choose(InspectorTab::agent);
    auto* room = content->findChild<QScrollArea*>(QStringLiteral("scrollRoom"));
    ASSERT_TRUE(room);
    auto* mcpSwitch = content->findChild<QCheckBox*>(QStringLiteral("mcpServerSwitch"));
    ASSERT_TRUE(mcpSwitch);
    const QSize least = leastSizeSetAside();
    for (const int width : {least.width(), 640, 480, 360}) {
        SCOPED_TRACE(width);
        main->resize(width, least.height());
        ASSERT_TRUE(runEventsUntil([&] { return main->width() == width; }));
        if (!mcpSwitch->isVisible() && !content->showInspector()->value()) {
            QTest::mouseClick(content->inspectorToggle(), Qt::LeftButton);
            EXPECT_TRUE(content->inspectorOverlaid());
        }
        ASSERT_TRUE(runEventsUntil([&] { return mcpSwitch->isVisible(); }, std::chrono::seconds(5)));
        if (width == least.width()) {
            EXPECT_FALSE(room->horizontalScrollBar()->isVisible());
            EXPECT_FALSE(content->inspectorOverlaid());
        }
        room->ensureWidgetVisible(mcpSwitch, 0, 0);
        runEvents();
        const QRect shown(mcpSwitch->mapTo(main, QPoint(0, 0)), mcpSwitch->size());
        EXPECT_TRUE(main->rect().contains(shown)) << shown.x() << "," << shown.y() << " in " << main->width();
    }
}

// Where the window is too narrow for the sidebar, the detail at its least
// width and the inspector, the inspector gives way to the detail, its
// toggle off; once the window is wide enough again it comes back as the
// column it was, at its width. One the user hid stays hidden.
TEST_F(ContentViewFixture, TheInspectorGivesWayToTheDetailAndComesBackWithTheRoom) {
    openMainOnAPhone();
    if (HasFatalFailure()) return;
    const QSize least = leastSizeSetAside();
    auto* inspector = content->inspector();
    auto* columns = content->findChild<QSplitter*>();
    ASSERT_TRUE(columns);
    const int width = inspector->width();
    const auto resized = [&](int to) {
        main->resize(to, least.height());
        return runEventsUntil([&] { return main->width() == to; });
    };
    ASSERT_TRUE(resized(560));
    EXPECT_FALSE(content->showInspector()->value());
    EXPECT_TRUE(inspector->isHidden());
    EXPECT_FALSE(content->inspectorOverlaid());
    // (Wide enough for it at its width beside the others' widths.)
    ASSERT_TRUE(resized(least.width() + 100));
    EXPECT_TRUE(content->showInspector()->value());
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_EQ(inspector->parentWidget(), columns);
    EXPECT_TRUE(runEventsUntil([&] { return inspector->width() == width; }, std::chrono::seconds(5)))
        << inspector->width() << " wide, not " << width;

    QTest::mouseClick(content->inspectorToggle(), Qt::LeftButton);
    ASSERT_FALSE(content->showInspector()->value());
    ASSERT_TRUE(resized(560));
    ASSERT_TRUE(resized(least.width() + 100));
    EXPECT_FALSE(content->showInspector()->value());
    EXPECT_TRUE(inspector->isHidden());
}
