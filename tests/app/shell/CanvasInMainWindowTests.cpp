// The canvas screen in the windowed app's main window: the canvas route
// shows it with its toolbar toggle and title, and the View and Device menus
// act on its canvas and its selected device's session wherever the focus
// is in the window.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <map>
#include <memory>
#include <string>

#include "AppTestHome.h"
#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvasScreen.h"
#include "canvas/DeviceCanvasView.h"
#include "common/FocusedValues.h"
#include "common/PaneToggle.h"
#include "support/ImageSurface.h"
#include "registry/DeviceRegistry.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/RoutedContent.h"
#include "shell/TolvaneApp.h"
#include "shell/WindowManager.h"
#include "sidebar/SidebarView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The windowed app's start-up over a real app model whose devices mirror
// through recording engines, for the canvas in the main window.
struct CanvasMainWindowFixture : ::testing::Test, AppTestHome {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<TolvaneApp> app;
    std::map<std::string, std::shared_ptr<RecordingMirrorEngine>> engines;

    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults);
        model->setShowDeviceFrame(false);
        model->engineFactory = [this](const DeviceRecord& device) {
            auto engine = std::make_shared<RecordingMirrorEngine>(std::make_shared<tolvane::testing::ImageSurface>(), device);
            engines[device.udid.text()] = engine;
            return engine;
        };
        app = std::make_unique<TolvaneApp>(TolvaneApp::Services{defaults, nullptr, model});
    }
    void TearDown() override {
        for (auto& [udid, session] : model->sessions()) session->stop();
        if (model->started()) {
            bool down = false;
            model->shutDown([&] { down = true; });
            EXPECT_TRUE(runEventsUntil([&] { return down; }));
        }
        for (auto& open : app->windows().openWindows()) delete open.widget.data();
        app.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    QAction* menuItem(MainWindow* main, const QString& menuTitle, const QString& title) {
        for (QAction* menu : main->menuBar()->actions()) {
            if (!menu->menu() || menu->text().remove('&') != menuTitle) continue;
            Q_EMIT menu->menu()->aboutToShow();
            for (QAction* item : menu->menu()->actions())
                if (item->text() == title) return item;
        }
        ADD_FAILURE() << "no item " << title.toStdString() << " in " << menuTitle.toStdString();
        return nullptr;
    }
};

}  // namespace

TEST_F(CanvasMainWindowFixture, TheMainWindowShowsTheCanvasAndItsMenusActOnItWhereverTheFocusIs) {
    model->registry()->store(unlockedUSBPhone("PHONE-A", "Desk iPhone"));
    model->registry()->store(unlockedUSBPhone("PHONE-B", "Lab iPhone"));
    model->addToCanvas("PHONE-A");
    model->addToCanvas("PHONE-B");
    ASSERT_TRUE(model->showsCanvas().get());
    auto* main = qobject_cast<MainWindow*>(app->windows().open("main"));
    ASSERT_TRUE(main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    QApplication::setActiveWindow(main);
    auto* content = main->content();
    ASSERT_TRUE(
        runEventsUntil([&] { return qobject_cast<DeviceCanvasScreen*>(content->detail()->current()); }));
    auto* screen = qobject_cast<DeviceCanvasScreen*>(content->detail()->current());
    const auto canvas = model->canvas().get();
    EXPECT_EQ(screen->canvasView()->canvas(), canvas);
    ASSERT_TRUE(runEventsUntil([&] { return screen->controlBar() != nullptr; }));
    const auto session = model->sessions().at("PHONE-B");
    EXPECT_TRUE(runEventsUntil([&] { return main->windowTitle() == "Canvas — 2 devices · Lab iPhone"; }))
        << main->windowTitle().toStdString();
    // The toolbar has the inspector toggle the screen put there.
    ASSERT_TRUE(screen->inspectorToggle());
    EXPECT_TRUE(screen->inspectorToggle()->isVisible());

    // The focus in the sidebar: the canvas and the selected session still
    // reach the menus.
    content->sidebar()->focusFilter();
    ASSERT_TRUE(runEventsUntil([&] { return content->sidebar()->filterField()->hasFocus(); }));
    auto values = focusedValues(main);
    EXPECT_EQ(values.deviceCanvas, canvas);
    EXPECT_EQ(values.deviceSession, session);

    // The View menu zooms the canvas, and follows its limits.
    canvas->set(1, {0, 0}, false, true);
    auto* zoomIn = menuItem(main, "View", "Zoom In");
    ASSERT_TRUE(zoomIn && zoomIn->isEnabled());
    zoomIn->trigger();
    EXPECT_GT(canvas->zoom(), 1);
    menuItem(main, "View", "Actual Size")->trigger();
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1);
    canvas->set(DeviceCanvas::maxZoom, {0, 0}, false, true);
    EXPECT_TRUE(runEventsUntil([&] { return !zoomIn->isEnabled(); }));
    // With the keyboard on the canvas itself, too.
    screen->canvasView()->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return screen->canvasView()->hasFocus(); }));
    menuItem(main, "View", "Zoom Out")->trigger();
    EXPECT_LT(canvas->zoom(), DeviceCanvas::maxZoom);

    // The Device menu works on the selected device's session: "Open in
    // New Window" opens its window, which takes it off the canvas's bars.
    auto* openInWindow = menuItem(main, "Device", "Open in New Window");
    ASSERT_TRUE(openInWindow && openInWindow->isEnabled());
    openInWindow->trigger();
    EXPECT_TRUE(runEventsUntil([&] { return model->detachedUDIDs.count("PHONE-B") == 1; }));
    EXPECT_TRUE(runEventsUntil([&] { return screen->controlBar() == nullptr; }));
    EXPECT_FALSE(focusedValues(main).deviceSession);
    EXPECT_EQ(focusedValues(main).deviceCanvas, canvas);
    // Back in the main window, the menu has no session to open.
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == main; }));
    EXPECT_FALSE(menuItem(main, "Device", "Open in New Window")->isEnabled());
}
