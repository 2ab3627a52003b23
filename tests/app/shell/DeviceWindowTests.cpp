// A device's own window over the real app model: it holds its device among
// the detached ones and on screen while open (two windows, one closed), the
// main window shows the placeholder for it whose "Show Window" brings the
// window back, and the removed and disconnected notices, with "Add Back"
// putting a removed device back.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <nlohmann/json.hpp>

#include "ScriptedEngine.h"
#include "ShellFixture.h"
#include "android/ADB.h"
#include "appmodel/AndroidSDKService.h"
#include "common/ContentUnavailableView.h"
#include "common/PaneToggle.h"
#include "detail/BarButton.h"
#include "detail/DeviceDetailView.h"
#include "detail/MirrorSideBar.h"
#include "devices/AndroidPhone.h"
#include "devicepanel/ConnectingView.h"
#include "devicepanel/DeviceIssueView.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorCanvas.h"
#include "mirror/MirrorZoom.h"
#include "shell/AppDelegate.h"
#include "shell/ContentView.h"
#include "shell/DetachedPlaceholder.h"
#include "shell/DeviceWindow.h"
#include "shell/MainWindow.h"
#include "shell/RoutedContent.h"
#include "shell/ViewScreenView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using DeviceWindowFixture = ShellFixture;

QPushButton* deviceWindowButton(QWidget* within, const QString& title) {
    for (auto* button : within->findChildren<QPushButton*>())
        if (button->text() == title && button->isVisible()) return button;
    return nullptr;
}

DeviceWindow* openDeviceWindow(WindowManager& windows, const QString& udid) {
    auto* window = qobject_cast<DeviceWindow*>(windows.openValue(udid));
    EXPECT_TRUE(window);
    if (window) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    return window;
}

}  // namespace

TEST_F(DeviceWindowFixture, AnOpenDeviceWindowHoldsItsDeviceDetachedAndOnScreen) {
    EXPECT_FALSE(model->started());
    auto* first = openDeviceWindow(windows(), "UDID-A");
    auto* second = openDeviceWindow(windows(), "UDID-B");
    ASSERT_TRUE(first && second);
    // A device window starts the model, even with the main window closed.
    EXPECT_TRUE(model->started());
    EXPECT_TRUE(app->delegate().hasModel());
    EXPECT_EQ(model->detachedUDIDs, (std::set<std::string>{"UDID-A", "UDID-B"}));
    EXPECT_TRUE(model->windowOnScreen("UDID-A"));
    EXPECT_TRUE(model->windowOnScreen("UDID-B"));
    EXPECT_FALSE(model->windowOnScreen("main"));
    EXPECT_EQ(first->windowTitle(), "Device");
    EXPECT_EQ(windows().openValue("UDID-A"), first);  // brought forward, not doubled

    // Closing one leaves the other.
    first->close();
    ASSERT_TRUE(runEventsUntil([&] { return !model->windowOnScreen("UDID-A"); }));
    EXPECT_EQ(model->detachedUDIDs, std::set<std::string>{"UDID-B"});
    EXPECT_TRUE(model->windowOnScreen("UDID-B"));
    second->close();
    ASSERT_TRUE(runEventsUntil([&] { return model->detachedUDIDs.empty(); }));
    EXPECT_FALSE(model->windowOnScreen("UDID-B"));
}

TEST_F(DeviceWindowFixture, TheMainWindowShowsAPlaceholderForADetachedDeviceThatBringsItsWindowBack) {
    model->registry()->store(readyPhone("PHONE-1"));
    auto* main = qobject_cast<MainWindow*>(windows().open("main"));
    ASSERT_TRUE(main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    model->select(std::string("PHONE-1"));
    auto* content = main->content();
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::viewScreen; }));
    EXPECT_TRUE(qobject_cast<ViewScreenView*>(content->detail()->current()));

    auto* device = openDeviceWindow(windows(), "PHONE-1");
    ASSERT_TRUE(device);
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::detached; }));
    auto* placeholder = qobject_cast<DetachedPlaceholder*>(content->detail()->current());
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->label(), "Shown in its own window");
    EXPECT_EQ(placeholder->symbol(), "macwindow.on.rectangle");
    EXPECT_TRUE(placeholder->description().isEmpty());
    // Without a session shown, the window's own toolbar has the toggle.
    EXPECT_TRUE(content->showsToolbarToggle());
    // The device window itself shows the placeholder for the same device.
    EXPECT_TRUE(qobject_cast<ViewScreenView*>(device->contentView()));

    device->showMinimized();
    ASSERT_TRUE(runEventsUntil([&] { return device->isMinimized(); }));
    auto* show = deviceWindowButton(placeholder, "Show Window");
    ASSERT_TRUE(show);
    QTest::mouseClick(show, Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return !device->isMinimized() && device->isVisible(); }));
    EXPECT_EQ(windows().window(QString(), "PHONE-1"), device);

    // Once the device's window closes, the main window shows the device again.
    device->close();
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::viewScreen; }));
}

struct RemovedDeviceWindowFixture : ShellFixture {
    // The user removed the device when its UDID was listed in lower case.
    void prepareDefaults() override {
        defaults->set("hiddenUnsupportedDevices", nlohmann::json::array({"abcdef-1"}));
    }
};

TEST_F(RemovedDeviceWindowFixture, ARemovedDeviceInAnyLetterCaseComesBackWithAddBack) {
    model->registry()->store(readyPhone("ABCDEF-1", "Old iPad"));
    ASSERT_FALSE(model->registry()->device("ABCDEF-1"));
    auto* window = openDeviceWindow(windows(), "ABCDEF-1");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->content(), DetailRoute::WindowContent::removed);
    auto* removed = qobject_cast<ContentUnavailableView*>(window->contentView());
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->label(), "Removed from List");
    EXPECT_EQ(removed->symbol(), "eye.slash");
    EXPECT_EQ(removed->description(), "Tolvane doesn’t mirror it, and agents can’t use it.");

    auto* addBack = deviceWindowButton(window, "Add Back");
    ASSERT_TRUE(addBack);
    QTest::mouseClick(addBack, Qt::LeftButton);
    // On the list again, the window goes on to the device's own state.
    ASSERT_TRUE(runEventsUntil([&] { return window->content() == DetailRoute::WindowContent::viewScreen; }));
    EXPECT_TRUE(model->registry()->removedDevices().empty());
    EXPECT_TRUE(model->registry()->device("ABCDEF-1"));
    EXPECT_TRUE(qobject_cast<ViewScreenView*>(window->contentView()));
}

TEST_F(DeviceWindowFixture, ADeviceThatLeavesTheListShowsDisconnectedAndRecovers) {
    auto* window = openDeviceWindow(windows(), "PHONE-2");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->content(), DetailRoute::WindowContent::disconnected);
    auto* gone = qobject_cast<ContentUnavailableView*>(window->contentView());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->label(), "Device disconnected");
    EXPECT_EQ(gone->symbol(), "cable.connector.slash");
    EXPECT_EQ(gone->description(), "Reconnect it to continue.");

    model->registry()->store(readyPhone("PHONE-2"));
    ASSERT_TRUE(runEventsUntil([&] { return window->content() == DetailRoute::WindowContent::viewScreen; }));
    EXPECT_TRUE(window->isVisible());
}

// The facts the rules read come from the model: the selection, the device
// windows, the stopped and requested mirrors, the registry's records.
TEST_F(DeviceWindowFixture, TheRulesReadTheModelsState) {
    const auto registry = model->registry();
    registry->store(readyPhone("PHONE-3"));
    registry->store(simulator("SIM-1", SimulatorState::shutdown));
    model->select(std::string("PHONE-3"));
    auto facts = DetailRoute::read(*model);
    ASSERT_TRUE(facts.record);
    EXPECT_EQ(*facts.record, (DetailRoute::RecordFacts{false, true, true, false}));
    EXPECT_FALSE(facts.selectedDetached);
    EXPECT_FALSE(facts.selectedSession);
    EXPECT_EQ(DetailRoute::mainDetail(facts), DetailRoute::Detail::viewScreen);

    model->setDetached("PHONE-3", true);
    EXPECT_TRUE(DetailRoute::read(*model).selectedDetached);
    model->setDetached("PHONE-3", false);

    model->select(std::string("SIM-1"));
    facts = DetailRoute::read(*model);
    EXPECT_EQ(*facts.record, (DetailRoute::RecordFacts{true, false, true, false}));
    EXPECT_EQ(DetailRoute::mainDetail(facts), DetailRoute::Detail::startView);
    model->stopMirroring("SIM-1");
    EXPECT_TRUE(DetailRoute::read(*model, "SIM-1").stopped);
    EXPECT_EQ(DetailRoute::windowContent(DetailRoute::read(*model, "SIM-1")), DetailRoute::WindowContent::startView);
}

// With Auto Mirror off a ready device waits behind the placeholder until its
// mirror is asked for; then the window shows the mirror, which counts as on
// screen while the window is.
TEST_F(DeviceWindowFixture, AskingForTheMirrorShowsItAndTheModelKnowsItIsOnScreen) {
    model->engineFactory = [](const DeviceRecord& device) { return std::make_shared<ScriptedEngine>(device); };
    model->registry()->store(readyPhone("PHONE-4"));
    auto* window = openDeviceWindow(windows(), "PHONE-4");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->content(), DetailRoute::WindowContent::viewScreen);
    EXPECT_FALSE(model->mirrorShownOnScreen());

    model->startMirroring("PHONE-4");
    ASSERT_TRUE(runEventsUntil([&] { return window->content() == DetailRoute::WindowContent::deviceDetail; }));
    auto* detail = qobject_cast<DeviceDetailView*>(window->contentView());
    ASSERT_TRUE(detail);
    auto* mirror = detail->mirror()->screenView();
    EXPECT_EQ(mirror->session(), model->sessions().at("PHONE-4"));
    EXPECT_TRUE(model->mirrorShownOnScreen());
    window->showMinimized();
    ASSERT_TRUE(runEventsUntil([&] { return window->isMinimized(); }));
    EXPECT_FALSE(model->mirrorShownOnScreen());
    EXPECT_FALSE(model->windowOnScreen("PHONE-4"));
}

// The mirror shows in the device detail view, in a device's own window and
// in the main window alike: the side bar's "Open in New Window" opens the
// device's window, which has no inspector toggle while the main window's
// detail puts one in its toolbar, and a device window closed at a zoom
// opens at it again.
TEST_F(DeviceWindowFixture, BothWindowsShowTheDetailViewAndADeviceWindowKeepsItsZoom) {
    model->engineFactory = [](const DeviceRecord& device) {
        return std::make_shared<ScriptedEngine>(device);
    };
    model->registry()->store(readyPhone("PHONE-5"));
    auto* main = qobject_cast<MainWindow*>(windows().open("main"));
    ASSERT_TRUE(main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    model->select(std::string("PHONE-5"));
    model->startMirroring("PHONE-5");
    DeviceDetailView* inMain = nullptr;
    ASSERT_TRUE(runEventsUntil([&] {
        inMain = main->content()->findChild<DeviceDetailView*>();
        return inMain && inMain->inspectorToggle();
    }));
    EXPECT_EQ(inMain->inspectorToggle()->parentWidget(), main->toolbar());

    QTest::mouseClick(inMain->sideBar()->openInNewWindowButton(), Qt::LeftButton);
    DeviceWindow* window = nullptr;
    ASSERT_TRUE(runEventsUntil([&] {
        window = qobject_cast<DeviceWindow*>(windows().window(QString(), QStringLiteral("PHONE-5")));
        return window && window->content() == DetailRoute::WindowContent::deviceDetail;
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* detail = qobject_cast<DeviceDetailView*>(window->contentView());
    ASSERT_TRUE(detail);
    EXPECT_FALSE(detail->inspectorToggle());
    EXPECT_TRUE(window->findChildren<PaneToggle*>().empty());
    // The device has its window now: no window button in it.
    EXPECT_FALSE(detail->sideBar()->openInNewWindowButton()->isVisible());

    detail->zoom()->setScale(1.5);
    window->close();
    ASSERT_TRUE(runEventsUntil([&] { return !windows().window(QString(), QStringLiteral("PHONE-5")); }));
    window = qobject_cast<DeviceWindow*>(windows().openValue(QStringLiteral("PHONE-5")));
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(
        runEventsUntil([&] { return qobject_cast<DeviceDetailView*>(window->contentView()) != nullptr; }));
    detail = qobject_cast<DeviceDetailView*>(window->contentView());
    EXPECT_EQ(detail->zoom()->scale(), 1.5);
}

// A device window shows the issue view while its device has an issue,
// following the issue as the record changes, and the connecting view while
// the device is being reached.
TEST_F(DeviceWindowFixture, TheWindowShowsTheIssueAndConnectingViewsOfItsDevice) {
    // No adb here: the version check of an offline phone finds nothing.
    model->androidSDK().locateSDK = [] { return AndroidSDK{}; };
    auto phoneIn = [](AndroidPhone::State state) {
        AndroidPhone phone;
        phone.id = "PIXEL-WINDOW";
        phone.links = {{true, std::string("PIXEL-WINDOW"), state}};
        DeviceRecord record{"PIXEL-WINDOW", "Pixel Window"};
        record.androidPhone = phone;
        return record;
    };
    model->registry()->store(phoneIn(AndroidPhone::State::unauthorized));
    auto* window = openDeviceWindow(windows(), "PIXEL-WINDOW");
    ASSERT_TRUE(window);
    ASSERT_TRUE(runEventsUntil([&] { return window->content() == DetailRoute::WindowContent::issue; }));
    auto* issueView = qobject_cast<DeviceIssueView*>(window->contentView());
    ASSERT_TRUE(issueView);
    EXPECT_EQ(issueView->issue(), DeviceIssue(DeviceIssue::Case::usbDebuggingNotAllowed));
    EXPECT_TRUE(window->windowTitle().startsWith("Pixel Window"));
    auto* actions = issueView->actions();

    model->registry()->store(phoneIn(AndroidPhone::State::offline));
    ASSERT_TRUE(
        runEventsUntil([&] { return issueView->issue() == DeviceIssue(DeviceIssue::Case::androidOffline); }));
    EXPECT_EQ(window->contentView(), issueView);
    EXPECT_NE(issueView->actions(), actions);
    EXPECT_TRUE(deviceWindowButton(window, "Reconnect"));

    model->registry()->store(phoneIn(AndroidPhone::State::connecting));
    ASSERT_TRUE(runEventsUntil([&] { return window->content() == DetailRoute::WindowContent::connecting; }));
    auto* connecting = qobject_cast<ConnectingView*>(window->contentView());
    ASSERT_TRUE(connecting);
    EXPECT_EQ(connecting->message()->text(), "Connecting to Pixel Window…");
}
