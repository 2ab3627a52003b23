// Every window has its menus: the main window, a device window, a
// view-hierarchy window and a web views window of the real app each carry
// the app's menu bar, and each bar's items act on what their own window
// shows, whichever window is in front, while a key reaches the window in
// front alone; the Window menu of each leads back to the main window, open
// or closed, and to the other windows; a device window's New Canvas shows
// the canvas in the main window and its Report a Bug… reports over itself;
// the items the whole app shares are one set whose keys work in windows
// without menus too; Shift+F10 opens the sidebar's menu for the current
// row; and every menu's items get Alt letters of their own as it opens.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTreeView>
#include <mutex>
#include <set>

#include "ScriptedEngine.h"
#include "ShellFixture.h"
#include "app/hierarchy/ModelSnapshots.h"
#include "appmodel/HostPasteboard.h"
#include "bugreport/BugReportCommand.h"
#include "bugreport/BugReportSheet.h"
#include "canvas/DeviceCanvases.h"
#include "common/FocusedValues.h"
#include "common/Mnemonics.h"
#include "detail/DeviceDetailView.h"
#include "hierarchy/CanvasContent.h"
#include "hierarchy/HierarchyModel.h"
#include "hierarchy/HierarchyWindow.h"
#include "shell/AppCommands.h"
#include "shell/AppMenus.h"
#include "shell/AppWideCommands.h"
#include "shell/DeviceCommands.h"
#include "shell/ContentView.h"
#include "shell/DeviceWindow.h"
#include "shell/HierarchyCommands.h"
#include "shell/MainWindow.h"
#include "shell/WindowCommands.h"
#include "sidebar/SidebarView.h"
#include "viewcapture/ViewCaptureStore.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Notes the buttons it is asked to press, on whichever thread.
class PressedEngine : public ScriptedEngine {
  public:
    using ScriptedEngine::ScriptedEngine;
    void press(HardwareButton button) override {
        std::lock_guard lock(mutex_);
        pressed_.push_back(button);
    }
    using ScriptedEngine::press;
    std::vector<HardwareButton> pressed() {
        std::lock_guard lock(mutex_);
        return pressed_;
    }

  private:
    std::mutex mutex_;
    std::vector<HardwareButton> pressed_;
};

struct WindowMenusFixture : ShellFixture {
    std::map<std::string, std::shared_ptr<PressedEngine>> engines;
    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();

    void SetUp() override {
        ShellFixture::SetUp();
        HostPasteboard::setGeneral(pasteboard);
        model->engineFactory = [this](const DeviceRecord& device) {
            auto engine = std::make_shared<PressedEngine>(device);
            engines[device.udid.text()] = engine;
            return engine;
        };
    }
    void TearDown() override {
        for (auto& [udid, session] : model->sessions()) session->stop();
        for (auto& open : windows().openWindows()) delete open.widget.data();
        ShellFixture::TearDown();
        HostPasteboard::setGeneral(nullptr);
    }

    MainWindow* openMain() {
        auto* main = qobject_cast<MainWindow*>(windows().open("main"));
        EXPECT_TRUE(main && QTest::qWaitForWindowExposed(main));
        return main;
    }
    // A device window mirroring the device.
    DeviceWindow* openMirroredDevice(const std::string& udid) {
        model->registry()->store(readyPhone(udid, "Window Phone"));
        auto* window = qobject_cast<DeviceWindow*>(windows().openValue(QString::fromStdString(udid)));
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
        if (!window) return nullptr;
        model->startMirroring(udid);
        EXPECT_TRUE(runEventsUntil(
            [&] { return qobject_cast<DeviceDetailView*>(window->contentView()) != nullptr; }));
        return window;
    }
    // A view-hierarchy window over the shop screen's views.
    ViewInspectorWindow* openInspector() {
        auto snapshot = modelShopSnapshot();
        const auto id = snapshot.id;
        model->viewInspector()->insert(std::move(snapshot), std::string("PHONE-3D"));
        auto* window = qobject_cast<ViewInspectorWindow*>(
            windows().open("viewHierarchy", QString::fromStdString(id.string())));
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(window && runEventsUntil([&] { return window->inspectorView() != nullptr; }));
        return window;
    }
    static void activate(QWidget* front) {
        QApplication::setActiveWindow(front);
        ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == front; }));
    }
    static std::vector<std::string> menuTitles(QMenuBar* bar) {
        std::vector<std::string> titles;
        for (QAction* top : bar->actions())
            if (top->menu()) titles.push_back(top->text().remove('&').toStdString());
        return titles;
    }
    static QMenuBar* barOf(QWidget* window) {
        auto* menus = window->findChild<AppMenus*>(QString(), Qt::FindDirectChildrenOnly);
        return menus ? menus->bar() : nullptr;
    }
};

}  // namespace

TEST_F(WindowMenusFixture, TheMainDeviceAndHierarchyWindowsEachCarryMenusThatActOnThemselves) {
    auto* main = openMain();
    auto* device = openMirroredDevice("PHONE-W");
    auto* inspector = openInspector();
    auto* webViews = windows().open("webViews", "PHONE-W");
    ASSERT_TRUE(main && device && inspector && webViews);
    const std::vector<std::string> menus{"File", "Edit", "View", "Device", "Hierarchy", "Window", "Help"};
    for (QWidget* window : {static_cast<QWidget*>(main), static_cast<QWidget*>(device),
                            static_cast<QWidget*>(inspector), webViews}) {
        SCOPED_TRACE(window->objectName().toStdString());
        ASSERT_TRUE(barOf(window));
        EXPECT_EQ(barOf(window)->window(), window) << "the bar is the window's own";
        EXPECT_EQ(menuTitles(barOf(window)), menus);
    }
    auto* mainMenus = main->menus();
    auto* deviceMenus = device->menus();
    auto* inspectorMenus = inspector->findChild<AppMenus*>();
    ASSERT_TRUE(inspectorMenus);

    // The main window in front, showing no device: its Device menu has
    // nothing to work, while the device window's works its device.
    activate(main);
    mainMenus->device()->refresh();
    deviceMenus->device()->refresh();
    EXPECT_FALSE(mainMenus->device()->control(DeviceControl::home)->isEnabled());
    EXPECT_FALSE(mainMenus->device()->copyScreen()->isEnabled());
    ASSERT_TRUE(deviceMenus->device()->control(DeviceControl::home));
    EXPECT_TRUE(deviceMenus->device()->control(DeviceControl::home)->isEnabled());
    EXPECT_TRUE(deviceMenus->device()->copyScreen()->isEnabled());
    deviceMenus->device()->control(DeviceControl::home)->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return engines["PHONE-W"]->pressed().size() == 1; }));
    EXPECT_EQ(engines["PHONE-W"]->pressed().front(), HardwareButton::home);

    // A key reaches the window in front: in the main window, Home's key
    // presses nothing; in the device window, its device's Home.
    QTest::keyClick(main, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    runEvents();
    EXPECT_EQ(engines["PHONE-W"]->pressed().size(), 1u);
    activate(device);
    QTest::keyClick(device, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(runEventsUntil([&] { return engines["PHONE-W"]->pressed().size() == 2; }));

    // Only the view-hierarchy window's Hierarchy menu can be chosen, with
    // the device window in front as much as with the inspector.
    auto* tree = inspector->inspectorView()->model();
    auto* hierarchy = inspectorMenus->hierarchy();
    hierarchy->refresh();
    for (QAction* item : {hierarchy->contentToggle(1), hierarchy->frontView(), hierarchy->showConstraints(),
                          hierarchy->showClipped(), hierarchy->showHidden(), hierarchy->moreSpace()})
        EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
    EXPECT_FALSE(hierarchy->zoomToSelection()->isEnabled()) << "nothing selected yet";
    EXPECT_FALSE(hierarchy->hideSelection()->isEnabled());
    for (auto* other : {mainMenus, deviceMenus}) {
        other->hierarchy()->refresh();
        for (QAction* item : other->hierarchy()->items())
            EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    }
    hierarchy->contentToggle(1)->trigger();
    EXPECT_EQ(tree->content(), CanvasContent::wireframes);
    hierarchy->showClipped()->trigger();
    EXPECT_TRUE(tree->options().showClippedContent);
    tree->setSelection(4);
    EXPECT_TRUE(hierarchy->zoomToSelection()->isEnabled());
    EXPECT_TRUE(hierarchy->hideSelection()->isEnabled());
    hierarchy->hideSelection()->trigger();
    EXPECT_EQ(tree->options().hidden, std::set<std::int64_t>{4});

    // Its keys with the inspector in front: Alt+Up selects the parent.
    activate(inspector);
    tree->setSelection(3);
    QTest::keyClick(inspector, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(tree->selection(), 2);
}

TEST_F(WindowMenusFixture, TheSharedItemsAreOneSetWhoseKeysWorkInEveryWindow) {
    auto* main = openMain();
    auto* device = openMirroredDevice("PHONE-S");
    ASSERT_TRUE(main && device);
    auto& shared = AppWideCommands::of(app->delegate(), windows());
    const auto fileItems = [](QMenuBar* bar) {
        std::vector<QAction*> items;
        for (QAction* top : bar->actions())
            if (top->menu() && top->text().remove('&') == "File")
                for (QAction* item : top->menu()->actions())
                    if (!item->isSeparator()) items.push_back(item);
        return items;
    };
    for (QWidget* window : {static_cast<QWidget*>(main), static_cast<QWidget*>(device)}) {
        const auto items = fileItems(barOf(window));
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[1], shared.closeWindow());
        EXPECT_EQ(items[2], shared.quit());
    }

    // A window without menus (About) takes the keys too: Ctrl+comma opens
    // Settings, Ctrl+W closes the window in front and that one only.
    auto* about = windows().open("about");
    ASSERT_TRUE(about && QTest::qWaitForWindowExposed(about));
    activate(about);
    QTest::keyClick(about, Qt::Key_Comma, Qt::ControlModifier);
    QWidget* settings = nullptr;
    ASSERT_TRUE(runEventsUntil([&] { return (settings = windows().window("settings")) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    activate(settings);
    QTest::keyClick(settings, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(runEventsUntil([&] { return !settings->isVisible(); }));
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(device->isVisible());
}

TEST_F(WindowMenusFixture, ShiftF10OpensTheSidebarsMenuOfTheCurrentRow) {
    model->registry()->store(readyPhone("PHONE-A", "Alpha Phone"));
    model->registry()->store(readyPhone("PHONE-B", "Beta Phone"));
    auto* main = openMain();
    ASSERT_TRUE(main);
    model->select(std::string("PHONE-B"));
    activate(main);
    auto* list = main->sidebar()->list();
    list->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return list->hasFocus() && list->currentIndex().isValid(); }));

    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = nullptr;
    ASSERT_TRUE(
        runEventsUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    // The menu is the current row's: its Copy UDID copies that device's.
    QAction* copy = nullptr;
    for (QAction* item : menu->actions())
        if (item->text().remove('&') == "Copy UDID") copy = item;
    ASSERT_TRUE(copy);
    menu->close();
    copy->trigger();
    EXPECT_EQ(pasteboard->string(), "PHONE-B");
}

TEST_F(WindowMenusFixture, EveryItemOfAMenuOpenedWithItsAltLetterGetsALetterOfItsOwn) {
    auto* main = openMain();
    auto* device = openMirroredDevice("PHONE-L");
    ASSERT_TRUE(main && device);
    activate(device);
    // Off the mirror, which sends Alt with a letter to its device.
    if (QWidget* focus = device->focusWidget()) focus->clearFocus();
    for (QAction* top : barOf(device)->actions()) {
        QMenu* menu = top->menu();
        if (!menu) continue;
        SCOPED_TRACE(top->text().toStdString());
        const QChar title = Mnemonics::markedLetter(top->text());
        ASSERT_FALSE(title.isNull()) << "the title has its Alt letter";
        QTest::keyClick(device, Qt::Key(title.toUpper().unicode()), Qt::AltModifier);
        ASSERT_TRUE(runEventsUntil([&] { return menu->isVisible(); }));
        std::set<QChar> letters;
        std::vector<QString> unmarked;
        for (QAction* item : menu->actions()) {
            if (item->isSeparator() || !item->isVisible()) continue;
            const QChar letter = Mnemonics::markedLetter(item->text());
            if (letter.isNull())
                unmarked.push_back(item->text());
            else
                EXPECT_TRUE(letters.insert(letter).second)
                    << item->text().toStdString() << " repeats a letter";
        }
        // An item goes without only when the others took each of its letters
        // (the Hierarchy menu's two dozen items).
        for (const QString& text : unmarked)
            for (const QChar c : text) {
                if (!c.isLetterOrNumber()) continue;
                EXPECT_TRUE(letters.count(c.toLower()))
                    << text.toStdString() << " could have " << QString(c).toStdString();
            }
        menu->close();
        ASSERT_TRUE(runEventsUntil([&] { return !menu->isVisible(); }));
    }
}

namespace {

// A control that asks for context menus, and can keep every key for
// itself as a mirror does for its device.
class MenuAsker : public QWidget {
  public:
    explicit MenuAsker(bool keepsKeys, QWidget* parent) : QWidget(parent), keepsKeys_(keepsKeys) {
        setFocusPolicy(Qt::StrongFocus);
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, [this] { ++menusAsked; });
    }
    int menusAsked = 0;
    std::vector<int> keysTaken;

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride && keepsKeys_) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override { keysTaken.push_back(event->key()); }

  private:
    bool keepsKeys_;
};

}  // namespace

TEST_F(WindowMenusFixture, ShiftF10AsksTheFocusedControlForItsMenuUnlessItKeepsTheKey) {
    auto* main = openMain();
    ASSERT_TRUE(main);
    // A window without menus: the key is one of those every window shares.
    auto* about = windows().open("about");
    ASSERT_TRUE(about && QTest::qWaitForWindowExposed(about));
    auto* plain = new MenuAsker(false, about);
    auto* keeper = new MenuAsker(true, about);
    plain->show();
    keeper->show();
    activate(about);
    for (auto* asker : {plain, keeper}) {
        asker->setFocus();
        ASSERT_TRUE(runEventsUntil([&] { return asker->hasFocus(); }));
        QTest::keyClick(asker, Qt::Key_F10, Qt::ShiftModifier);
        runEvents();
    }
    EXPECT_EQ(plain->menusAsked, 1);
    EXPECT_EQ(keeper->menusAsked, 0);
    EXPECT_EQ(keeper->keysTaken, (std::vector<int>{Qt::Key_Shift, Qt::Key_F10}))
        << "a view that takes every key gets Shift+F10 itself";
}

// A device window closes and the main window comes back to the front: the
// menus go back to what the main window shows, its Device menu to the
// device mirrored there, and so do the values the app reads of the window
// in front once it has left the front (a press over the accessibility bus
// while another program is in front).
TEST_F(WindowMenusFixture, TheMenusFollowTheMainWindowBackWhenADeviceWindowCloses) {
    model->registry()->store(readyPhone("PHONE-MAIN", "Main Phone"));
    auto* main = openMain();
    ASSERT_TRUE(main);
    model->select(std::string("PHONE-MAIN"));
    model->startMirroring("PHONE-MAIN");
    ASSERT_TRUE(runEventsUntil([&] { return main->content()->route() == DetailRoute::Detail::deviceDetail; }));
    auto* device = openMirroredDevice("PHONE-OWN");
    ASSERT_TRUE(device);
    device->activateWindow();
    ASSERT_TRUE(runEventsUntil([&] { return QGuiApplication::focusWindow() == device->windowHandle(); }));
    ASSERT_TRUE(focusedValues().deviceSession);
    EXPECT_EQ(focusedValues().deviceSession->device().get().udid.text(), "PHONE-OWN");

    device->close();
    main->activateWindow();
    ASSERT_TRUE(runEventsUntil([&] { return QGuiApplication::focusWindow() == main->windowHandle(); }));
    runEvents();
    auto* home = main->menus()->device()->control(DeviceControl::home);
    ASSERT_TRUE(home);
    main->menus()->device()->refresh();
    EXPECT_TRUE(home->isEnabled());
    home->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return engines["PHONE-MAIN"]->pressed().size() == 1; }));
    EXPECT_TRUE(engines["PHONE-OWN"]->pressed().empty());

    QApplication::setActiveWindow(nullptr);
    runEvents();
    const auto values = focusedValues();
    ASSERT_TRUE(values.deviceSession);
    EXPECT_EQ(values.deviceSession->device().get().udid.text(), "PHONE-MAIN");
    EXPECT_TRUE(values.reportBug);
}

// The main window closed while a device window stays open: the device
// window's Window menu brings it back, lists the other windows by title
// with its own checked, and brings the one chosen to the front; its New
// Canvas shows the canvas in the main window, opening it when it's closed;
// and its Report a Bug… reports over the device window.
TEST_F(WindowMenusFixture, ADeviceWindowsMenusLeadBackToTheMainWindowAndReportOverItself) {
    auto* main = openMain();
    auto* device = openMirroredDevice("PHONE-BACK");
    auto* webViews = windows().open("webViews", "PHONE-BACK");
    ASSERT_TRUE(main && device && webViews && QTest::qWaitForWindowExposed(webViews));
    main->close();
    ASSERT_TRUE(runEventsUntil([&] { return !windows().window("main"); }));

    auto* menu = device->menus()->window();
    QMetaObject::invokeMethod(menu->menu(), "aboutToShow");
    EXPECT_EQ(menu->mainWindow()->text(), "Tolvane");
    EXPECT_FALSE(menu->mainWindow()->isChecked());
    std::map<QString, bool> listed;
    for (QAction* item : menu->windowItems()) listed[item->text()] = item->isChecked();
    EXPECT_EQ(listed, (std::map<QString, bool>{{device->windowTitle(), true}, {webViews->windowTitle(), false}}));
    for (QAction* item : menu->windowItems())
        if (item->text() == webViews->windowTitle()) item->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == webViews; }));

    menu->mainWindow()->trigger();
    QWidget* back = nullptr;
    ASSERT_TRUE(runEventsUntil([&] { return (back = windows().window("main")) && back->isVisible(); }));
    EXPECT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == back; }));
    QMetaObject::invokeMethod(menu->menu(), "aboutToShow");
    EXPECT_EQ(menu->windowItems().size(), 2u) << "the main window is not listed twice";

    // New Canvas, from the device window with the main one closed again.
    back->close();
    ASSERT_TRUE(runEventsUntil([&] { return !windows().window("main"); }));
    activate(device);
    const auto before = model->canvas().get();
    device->menus()->app()->newCanvas()->trigger();
    EXPECT_NE(model->canvas().get(), before);
    MainWindow* shown = nullptr;
    ASSERT_TRUE(runEventsUntil([&] {
        shown = qobject_cast<MainWindow*>(windows().window("main"));
        return shown && shown->isVisible() && shown->content()->route() == DetailRoute::Detail::canvas;
    }));

    // Report a Bug… of the device window, with the device window in front.
    activate(device);
    auto* report = device->menus()->app()->reportBug();
    QMetaObject::invokeMethod(device->menus()->app()->helpMenu(), "aboutToShow");
    ASSERT_TRUE(report->isEnabled());
    report->trigger();
    BugReportSheet* sheet = nullptr;
    ASSERT_TRUE(runEventsUntil([&] { return (sheet = device->bugReport()->sheet()) && sheet->isVisible(); }));
    EXPECT_EQ(sheet->parentWidget()->window(), device) << "the sheet is the device window's";
    EXPECT_FALSE(shown->content()->bugReport()->sheet()) << "the main window's report isn't the one started";
    sheet->reject();
    EXPECT_TRUE(runEventsUntil([&] { return !device->bugReport()->sheet(); }));
}
