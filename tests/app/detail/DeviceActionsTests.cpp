// The device's actions in its inspector, over a real app model: which
// buttons a device gets by its kind and state (a table), the disabled ones
// while it starts or stops, the mirror's stop and start from the
// Reconnect button's menu, the Android phone's Wi-Fi button by its links,
// the unpair request handed to the host, and the column a narrow width
// takes.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "StandardDefaults.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "approvals/HandoffCenter.h"
#include "detail/DeviceActions.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/SimulatorTypes.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The members are initialised before SetUp runs, so the in-memory defaults already stand in for
// the standard ones when the model is built. A test here may make widgets at once, because SetUp
// makes sure of the application object, which Qt needs before the first QWidget.
struct ActionsFixture : ::testing::Test {
    void SetUp() override {
        qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
    }
    void TearDown() override {
        // The order matters: the model goes first, then the events still queued are run, and the
        // installed handoff center is cleared last. Otherwise what is left of this test's model
        // would be delivered while the next test runs.
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Declared after defaults because it is constructed from it; members are initialised in the
    // order they are declared, so swapping the two would hand over an empty pointer.
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<AppModel> model;
};

DeviceRecord simulator(SimulatorState state) {
    return phoneSimulatorRecord("SIM-1", "Sim Phone", state);
}

// The serial is set for the booted state alone, so a booting or shut-down record has none. The
// udid is "Pixel_9" in each state, which lets a test mark one record as starting and then hand the
// view another state of the same device.
DeviceRecord emulator(AndroidEmulator::State state) {
    DeviceRecord record{"Pixel_9", "Pixel 9"};
    AndroidEmulator part;
    part.avdName = "Pixel_9";
    part.state = state;
    if (state == AndroidEmulator::State::booted) part.serial = "emulator-5554";
    record.emulator = part;
    return record;
}

// The links are the part that varies between tests: the Wi-Fi button's text, enabled state and
// help follow from them. The record's name, "Pixel Phone", comes back in the expected help texts,
// so changing it here breaks those.
DeviceRecord phone(std::vector<AndroidPhone::Link> links) {
    DeviceRecord record{"PHONE-1", "Pixel Phone"};
    AndroidPhone part;
    part.id = "PHONE-1";
    part.links = std::move(links);
    record.androidPhone = part;
    return record;
}

// The USB device ID is what sets this record apart from the "real iPhone away" row in the table
// below, which has none; both are expected to get the full set with Unpair.
DeviceRecord realIPhone() {
    DeviceRecord record{"00008140-0001", "Ann's iPhone"};
    record.usbDeviceID = 3;
    return record;
}

// The simulators' side of the model's starts and shut-downs: which
// simulator each call was for. Each call then fails, so the model's job
// ends there and tells of it in its simulator error.
class ActionsRecordedLifecycle : public SimulatorLifecycle {
  public:
    // The call is noted before the throw, so calls() holds it although the job fails. The error is
    // also the signal that the job is over, which calledFor in the last test waits for.
    bool boot(const std::string& udid) override {
        note("boot " + udid);
        throw TolvaneError("recorded");
    }
    // Apart from boot and shutdown the overrides are quiet stubs that do nothing or give an empty
    // or false answer. A job that reaches one of them leaves no trace in calls().
    void waitUntilBooted(const std::string&, double) override {}
    void shutdown(const std::string& udid) override {
        note("shutdown " + udid);
        throw TolvaneError("recorded");
    }
    std::string create(const std::string&, const std::string&, const std::string&) override { return {}; }
    void deleteSimulator(const std::string&) override {}
    bool prepareStart(const std::string&, bool, const std::set<std::string>&) override { return false; }
    void finishStart(const std::string&, bool) override {}
    void restoreInterruptedStarts() override {}
    std::set<std::string> disabledServices(const std::string&) override { return {}; }

    // Hands out a copy made under the lock, so a test can walk the list while a job on another
    // thread adds to it.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST_F(ActionsFixture, EachDeviceGetsTheButtonsOfItsKindAndState) {
    using Kind = DeviceActions::Kind;
    struct Case {
        const char* what;
        DeviceRecord device;
        bool starting;
        Kind kind;
        QString button;  // the single button's or the trailing button's text
        bool enabled;
    };
    // Two rows differ by the starting mark on the same shut-down state. A simulator,
    // SimulatorState::shutdown with starting true, keeps Start but disabled. An emulator,
    // State::shutdown with starting true, gets Shut Down, enabled, so a start that hangs can still
    // be ended. A real iPhone gets the full set whether or not it is attached.
    const std::vector<Case> cases{
        {"booted simulator", simulator(SimulatorState::booted), false, Kind::full, "Shut Down", true},
        {"shut-down simulator", simulator(SimulatorState::shutdown), false, Kind::startOnly, "Start", true},
        {"booting simulator", simulator(SimulatorState::booting), false, Kind::startOnly, "Start", false},
        {"simulator being started", simulator(SimulatorState::shutdown), true, Kind::startOnly, "Start",
         false},
        {"emulator booting", emulator(AndroidEmulator::State::booting), false, Kind::shutDownOnly,
         "Shut Down", true},
        {"emulator started, still shut down", emulator(AndroidEmulator::State::shutdown), true,
         Kind::shutDownOnly, "Shut Down", true},
        {"running emulator", emulator(AndroidEmulator::State::booted), false, Kind::full, "Shut Down", true},
        {"real iPhone", realIPhone(), false, Kind::full, "Unpair", true},
        {"real iPhone away", DeviceRecord{"00008140-0002", "Far iPhone"}, false, Kind::full, "Unpair", true},
    };
    for (const auto& c : cases) {
        // The mark goes in before the buttons are built, because they are checked right after
        // construction with no events run between. It is set for false too: several rows share a
        // udid, so each row states its own value instead of relying on what an earlier one left.
        model->setSimulatorStarting(c.device.udid.text(), c.starting);
        DeviceActions actions(model, c.device);
        EXPECT_EQ(actions.shownKind(), c.kind) << c.what;
        // The full set has a mirror button and a trailing button, the other kinds have a single
        // one. Asking for the wrong one would test a button that isn't shown, so the accessor is
        // chosen by the expected kind, after the kind itself was checked.
        QPushButton* button = c.kind == Kind::full ? actions.trailingButton() : actions.singleButton();
        ASSERT_TRUE(button) << c.what;
        EXPECT_EQ(button->text(), c.button) << c.what;
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.what;
        if (c.kind == Kind::full) {
            ASSERT_TRUE(actions.mirrorButton()) << c.what;
            EXPECT_EQ(actions.mirrorButton()->text(), "Reconnect") << c.what;
        }
        model->setSimulatorStarting(c.device.udid.text(), false);
    }
}

TEST_F(ActionsFixture, TheStartedEmulatorTurnsIntoTheFullSetOnceItIsReachable) {
    DeviceRecord device = emulator(AndroidEmulator::State::shutdown);
    model->setSimulatorStarting(device.udid.text(), true);
    DeviceActions actions(model, device);
    EXPECT_EQ(actions.shownKind(), DeviceActions::Kind::shutDownOnly);
    // The starting mark is still set here, so this shows that a reachable device outweighs it:
    // starting and shut down gives shutDownOnly, starting and booted gives full. The same view is
    // handed the new record, so it has to swap its buttons in place.
    actions.setDevice(emulator(AndroidEmulator::State::booted));
    EXPECT_EQ(actions.shownKind(), DeviceActions::Kind::full);
    // The starting set emptied: a shut-down emulator offers Start again.
    model->setSimulatorStarting(device.udid.text(), false);
    actions.setDevice(device);
    EXPECT_EQ(actions.shownKind(), DeviceActions::Kind::startOnly);
}

TEST_F(ActionsFixture, TheMirrorIsStartedAndStoppedFromTheReconnectMenu) {
    const DeviceRecord device = simulator(SimulatorState::booted);
    DeviceActions actions(model, device);
    QMenu* menu = actions.mirrorButton()->menu();
    // Gives null unless the menu holds exactly one action. The waits below test it before reading
    // the text, so a menu caught empty or between two states counts as not there yet instead of
    // being dereferenced.
    const auto only = [&] { return menu->actions().size() == 1 ? menu->actions().front() : nullptr; };
    // Not mirrored by itself (the app mirrors only what it is asked to).
    ASSERT_TRUE(only());
    EXPECT_EQ(only()->text(), "Start Mirroring");
    only()->trigger();
    EXPECT_FALSE(model->isMirroringStopped(device.udid.text()));
    ASSERT_TRUE(runEventsUntil([&] { return only() && only()->text() == "Stop Mirroring"; }));
    std::vector<std::string> features;
    // The hook is set after mirroring has started, so the list holds what stopping reports and
    // nothing from the start.
    model->featureUsed = [&](const std::string& feature) { features.push_back(feature); };
    only()->trigger();
    EXPECT_TRUE(model->isMirroringStopped(device.udid.text()));
    EXPECT_EQ(features, std::vector<std::string>{"stop_mirroring"});
    EXPECT_TRUE(runEventsUntil([&] { return only() && only()->text() == "Start Mirroring"; }));
}

// The menu of Reconnect's ▾ half, which Tab doesn't stop on, opens from
// the keyboard on Reconnect itself: with Alt+Down and as its context menu.
TEST_F(ActionsFixture, TheReconnectMenuOpensFromTheKeyboard) {
    DeviceActions actions(model, simulator(SimulatorState::booted));
    actions.show();
    actions.activateWindow();
    // Keyboard focus is given to a widget in the active window, so without this wait the hasFocus
    // check below could fail on a slow display.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&actions));
    QToolButton* reconnect = actions.mirrorButton();
    reconnect->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(reconnect->hasFocus());
    // The closing is queued before key() runs, because key() may not return until the menu's own
    // loop ends. The outer timer fires once a loop is running, the inner one gives the menu 50 ms
    // to appear, notes whether it is Reconnect's, and closes whatever popup is open so that key()
    // can return. If none shows, the wait gives up after five seconds and the answer is false.
    const auto opens = [&](const std::function<void()>& key) {
        bool shown = false;
        // The menu runs its own loop while it shows.
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(50, [&] {
                shown = QApplication::activePopupWidget() == reconnect->menu();
                if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
            });
        });
        key();
        runEventsUntil([&] { return shown; }, std::chrono::seconds(5));
        runEvents();
        return shown;
    };
    EXPECT_TRUE(opens([&] { QTest::keyClick(reconnect, Qt::Key_Down, Qt::AltModifier); }));
    EXPECT_TRUE(opens([&] {
        // Built with the keyboard as its reason and sent straight to the button, as the menu key
        // would bring it. sendEvent delivers before it returns, so the event can live on the
        // stack.
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, reconnect->rect().center(),
                                  reconnect->mapToGlobal(reconnect->rect().center()));
        QApplication::sendEvent(reconnect, &menuKey);
    }));
    EXPECT_NE(reconnect->accessibleDescription().indexOf("Alt+Down"), -1);
}

TEST_F(ActionsFixture, ThePhonesWiFiButtonFollowsItsLinks) {
    using Link = AndroidPhone::Link;
    using State = AndroidPhone::State;
    struct Case {
        const char* what;
        std::vector<Link> links;
        QString text;
        bool enabled;
        QString help;
    };
    // A USB link that is online offers Wi-Fi; a Wi-Fi link alone turns the same button into
    // Unpair; a USB link that is unauthorized counts as no connection, so the offer stays visible
    // but disabled and the help says what is needed first.
    const std::vector<Case> cases{
        {"on USB",
         {Link{true, "ABC", State::online}},
         "Connect over Wi-Fi",
         true,
         "Mirror Pixel Phone over Wi-Fi too: it stays mirrored when you unplug it"},
        {"on Wi-Fi only",
         {Link{false, "10.0.0.5:5555", State::online}},
         "Unpair",
         true,
         "Unpair Pixel Phone: end its Wi-Fi link and stop reconnecting it (on USB, the mirror goes on "
         "there)"},
        {"unauthorized USB",
         {Link{true, "ABC", State::unauthorized}},
         "Connect over Wi-Fi",
         false,
         "Connect it with a USB cable first"},
    };
    for (const auto& c : cases) {
        const DeviceRecord device = phone(c.links);
        DeviceActions actions(model, device);
        // The cast gives null if the trailing button is of another class, so the assertion also
        // checks that an Android phone gets its own kind of button here.
        auto* wifi = qobject_cast<AndroidWiFiButton*>(actions.trailingButton());
        ASSERT_TRUE(wifi) << c.what;
        EXPECT_EQ(wifi->text(), c.text) << c.what;
        EXPECT_EQ(wifi->isEnabled(), c.enabled) << c.what;
        EXPECT_EQ(wifi->toolTip(), c.help) << c.what;
    }
}

TEST_F(ActionsFixture, AFailedWiFiConnectionIsSaidInAnAlertThatClearsItWhenDismissed) {
    // The registry doesn't know the phone: the model refuses to connect it.
    AndroidWiFiButton button(model, phone({AndroidPhone::Link{true, "ABC", AndroidPhone::State::online}}));
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    QMessageBox* alert = nullptr;
    // The alert comes some events after the click, so it is looked up by its object name until it
    // exists. The assignment inside the condition keeps the pointer for the checks that follow.
    ASSERT_TRUE(
        runEventsUntil([&] { return (alert = button.findChild<QMessageBox*>("wifiFailure")) != nullptr; }));
    EXPECT_EQ(alert->windowTitle(), "Couldn't Connect over Wi-Fi");
    ASSERT_TRUE(button.failure());
    EXPECT_EQ(alert->text(), *button.failure());
    EXPECT_FALSE(button.failure()->isEmpty());
    // Ends the alert as its OK button would. The failure is read directly afterwards without
    // running events, so it has to be cleared as part of the dismissal itself.
    alert->done(QMessageBox::Ok);
    EXPECT_FALSE(button.failure());
}

TEST_F(ActionsFixture, UnpairingIsLeftToTheHostAndANarrowWidthStacksTheButtons) {
    const DeviceRecord device = realIPhone();
    DeviceActions actions(model, device);
    std::vector<std::string> asked;
    // The view only reports the wish to unpair, with the device's record, and this hook stands for
    // the host. The click comes while the bar is still 600 wide and the buttons sit side by side;
    // at 80 wide they no longer fit and go into a column.
    actions.onUnpair = [&](const DeviceRecord& record) { asked.push_back(record.udid.text()); };
    actions.resize(600, 80);
    actions.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&actions));
    EXPECT_FALSE(actions.isColumn());
    QTest::mouseClick(actions.trailingButton(), Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<std::string>{device.udid.text()});
    actions.resize(80, 120);
    runEvents();
    EXPECT_TRUE(actions.isColumn());
}

// Handed another device of the same kind, every button acts on the new one:
// Start, Reconnect and Shut Down reach that simulator, never the first.
TEST_F(ActionsFixture, ButtonsHandedAnotherDeviceOfTheSameKindActOnIt) {
    auto lifecycle = std::make_shared<ActionsRecordedLifecycle>();
    // Put in before the first click, so the starts and shut-downs of both views below end in the
    // recorder and no real simulator is touched.
    model->simulators = lifecycle;
    // Waits for the job the click started to end, with its call made.
    const auto calledFor = [&](const std::string& call) {
        // An error in the jobs service marks the end of the job, as the recorder makes each boot
        // and shutdown fail. It is cleared straight after, or the second use would find the first
        // job's error and return before its own call was made.
        const bool ended = runEventsUntil([&] { return model->deviceJobs().error().get().has_value(); });
        model->deviceJobs().setError(std::nullopt, std::nullopt);
        const auto calls = lifecycle->calls();
        return ended && std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    // Stores the record in the model's registry before a view gets it, so that the model knows the
    // udid a click names.
    const auto listed = [&](const std::string& udid, const std::string& name, SimulatorState state) {
        const auto record = phoneSimulatorRecord(udid, name, state);
        model->registry()->store(record);
        return record;
    };

    // Start, on a shut-down simulator.
    DeviceActions idle(model, listed("SIM-A", "First Phone", SimulatorState::shutdown));
    // The view was built for SIM-A and gets SIM-B before it is clicked. Both are shut down, so the
    // kind stays startOnly and the button may be kept; a handler that still held the first record
    // would boot SIM-A.
    idle.setDevice(listed("SIM-B", "Second Phone", SimulatorState::shutdown));
    ASSERT_EQ(idle.shownKind(), DeviceActions::Kind::startOnly);
    QTest::mouseClick(idle.singleButton(), Qt::LeftButton);
    EXPECT_TRUE(calledFor("boot SIM-B")) << ::testing::PrintToString(lifecycle->calls());

    // Reconnect and Shut Down, on a booted one.
    DeviceActions running(model, listed("SIM-C", "Third Phone", SimulatorState::booted));
    running.setDevice(listed("SIM-D", "Fourth Phone", SimulatorState::booted));
    ASSERT_EQ(running.shownKind(), DeviceActions::Kind::full);
    EXPECT_EQ(running.trailingButton()->toolTip(), "Shut down Fourth Phone");
    model->stopMirroring("SIM-C");
    model->stopMirroring("SIM-D");
    // Both devices are stopped beforehand so that Reconnect's effect shows as a removal from this
    // set. Afterwards SIM-C alone is left, which proves that SIM-D was taken up again and the
    // first device left untouched.
    ASSERT_EQ(model->stoppedUDIDs().get(), (std::set<std::string>{"SIM-C", "SIM-D"}));
    running.mirrorButton()->click();
    EXPECT_EQ(model->stoppedUDIDs().get(), std::set<std::string>{"SIM-C"});
    QTest::mouseClick(running.trailingButton(), Qt::LeftButton);
    EXPECT_TRUE(calledFor("shutdown SIM-D")) << ::testing::PrintToString(lifecycle->calls());

    // calledFor finds the wanted call but would miss an extra one. This sweep fails if a call for
    // either first device was made besides the right one.
    for (const auto& call : lifecycle->calls())
        EXPECT_TRUE(call.find("SIM-A") == std::string::npos && call.find("SIM-C") == std::string::npos)
            << call;
}

}  // namespace
