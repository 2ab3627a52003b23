// The Device menu and "Copy Screen" over a real app model: what can be
// chosen with no focused device, with only a sidebar selection and with a
// focused device view; device actions reaching the engine and their
// failures shown on the session; the canvas, web-view, Android phone and
// view-hierarchy items.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "MenuFixture.h"
#include "MenuTestDevices.h"
#include "PictureOnlySurface.h"
#include "ScriptedEngine.h"
#include "android/AndroidWiFi.h"
#include "appmodel/AndroidWiFiService.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "common/ScreenshotPlaces.h"
#include "engine/AnimationSlowing.h"
#include "engine/CrownTurning.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "shell/DeviceCommands.h"
#include "shell/HierarchyCommands.h"
#include "shell/ViewCommands.h"
#include "viewcapture/ViewCaptureStore.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

class MenuPictureSurface : public PictureOnlySurface {
  public:
    // Returns whatever the test put there, which is null at first. That is how the tests get a
    // device with no picture to copy.
    std::shared_ptr<const RGBAImage> snapshot() override { return picture; }
    std::shared_ptr<const RGBAImage> picture;
};

// An engine that notes the presses, gestures and crown turns it is asked
// for (on the threads the session runs them on), fails the button it is
// told to, and can slow its animations.
class MenuEngine : public ScriptedEngine, public AnimationSlowing, public CrownTurning {
  public:
    using ScriptedEngine::ScriptedEngine;

    // The press is noted before it may throw, so a failed press still appears in calls(). While no
    // failing button is set, the empty optional equals none and nothing throws.
    void press(HardwareButton button) override {
        note(std::string("press ") + std::string(rawValue(button)));
        if (failing == button) throw TolvaneError("The button is stuck");
    }
    using ScriptedEngine::press;
    void perform(SystemGesture gesture) override { note("gesture " + std::to_string(static_cast<int>(gesture))); }
    void goBack() override { note("back"); }
    // The amount is cut to a whole number to keep the notes exact text: a turn of -60.0 becomes
    // "crown -60".
    void turnCrown(double amount) override { note("crown " + std::to_string(static_cast<int>(amount))); }
    bool slowAnimations() override { return slow; }
    // Returns the state after the change. Reading the state through slowAnimations() leaves no
    // note, so "slow on" and "slow off" stand for real changes.
    bool setSlowAnimations(bool on) override {
        note(on ? "slow on" : "slow off");
        return slow = on;
    }
    // Hands out the same surface object on every call, so a picture assigned later is seen by a
    // session that is already running.
    std::shared_ptr<MirrorSurface> surface() const override { return pictures; }

    // Reports a status as the engine's own threads do.
    void report(const EngineStatus& status) {
        // The callback runs on the calling thread, which in these tests is the test's own. Before
        // anything has subscribed there is none, and the status is dropped.
        if (auto callback = onStatusChange()) callback(status);
    }
    // Returns a copy made under the lock, so a test can look through it while the session's
    // threads go on adding notes.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Not guarded by the lock: set it before the action is triggered.
    std::optional<HardwareButton> failing;
    std::atomic<bool> slow{false};
    std::shared_ptr<MenuPictureSurface> pictures = std::make_shared<MenuPictureSurface>();

  private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Only the buttons of the interface; nothing to slow, no crown.
class PlainMenuEngine : public ScriptedEngine {
  public:
    using ScriptedEngine::ScriptedEngine;
};

EngineStatus streaming() { return EngineStatus(EngineStatus::Phase::streaming, "Live", true, "test", "high"); }

// Builds the Device menu and "Copy Screen" on top of the menu fixture. A test usually calls
// showFocused(), then focusSession() to publish a session, and then reads or triggers the items;
// the engine that focusSession() returns shows what arrived there.
struct DeviceCommandsFixture : MenuFixture {
    DeviceCommands* commands = nullptr;
    QMenu* edit = nullptr;
    // Keeps the sessions alive past the call that made them. The newest is at the back, and
    // earlier ones run on until TearDown.
    std::vector<std::shared_ptr<DeviceSession>> sessions;
    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();

    void SetUp() override {
        MenuFixture::SetUp();
        // The pasteboard is shared by the whole process, so it is replaced before anything can
        // copy, and TearDown has to take this one out again.
        HostPasteboard::setGeneral(pasteboard);
        commands = new DeviceCommands(model, *windows, window.get());
        edit = window->menuBar()->addMenu("&Edit");
        commands->addCopyScreen(edit);
        window->menuBar()->addMenu(commands->menu());
    }
    void TearDown() override {
        // The sessions are stopped and let go while the model and the fixture still exist, since
        // their callbacks write to the fixture's list of features.
        for (auto& session : sessions) session->stop();
        sessions.clear();
        HostPasteboard::setGeneral(nullptr);
        MenuFixture::TearDown();
    }

    // A session of the listed device over the engine, published by the
    // focused view.
    template <class Engine = MenuEngine>
    std::shared_ptr<Engine> focusSession(const DeviceRecord& device, bool listed = true) {
        // With listed false the registry isn't touched, which gives a focused device that the
        // registry doesn't know.
        if (listed) registry->store(device);
        auto engine = std::make_shared<Engine>(device);
        auto session = DeviceSession::make(device, engine);
        // Collects the features in the order of use, in the same list as those of the menu's own
        // items.
        session->featureUsed = [this](std::string_view feature) { features.emplace_back(feature); };
        sessions.push_back(session);
        FocusedValues values;
        values.deviceSession = session;
        // Publishing makes the session the view's focused value. The tests call showFocused()
        // beforehand, because the commands follow the view that has the focus.
        view->publish(values);
        return engine;
    }
    // The latest session made, even after the focus has left the view. There must be at least one.
    std::shared_ptr<DeviceSession> focused() { return sessions.back(); }

    // The Device menu's visible items as titles, "|" for a separator.
    std::vector<std::string> deviceMenu() {
        // Hidden items are left out and separators kept, so a comparison with the full list also
        // catches a doubled or stray separator.
        std::vector<std::string> out;
        for (QAction* action : commands->menu()->actions())
            if (action->isVisible()) out.push_back(action->isSeparator() ? "|" : action->text().toStdString());
        return out;
    }
    // Entries without a control are skipped. The titles come from the list of shown controls, the
    // enabled state from the actions.
    std::vector<std::string> enabledControls() {
        std::vector<std::string> out;
        for (const auto& item : commands->shownControls())
            if (item.control && commands->control(*item.control)->isEnabled()) out.push_back(item.title);
        return out;
    }
};

}  // namespace

TEST_F(DeviceCommandsFixture, WhatCanBeChosenWithoutFocusWithASelectionAndWithAFocusedView) {
    showFocused();
    // Nothing focused, nothing selected.
    EXPECT_FALSE(commands->copyScreen()->isEnabled());
    EXPECT_TRUE(enabledControls().empty());
    // An item that the current device doesn't call for has no action at all, which differs from
    // one that is there but disabled.
    EXPECT_FALSE(commands->control(DeviceControl::shake));
    EXPECT_FALSE(commands->inspectWebViews()->isEnabled());
    EXPECT_FALSE(commands->openInNewWindow()->isEnabled());
    EXPECT_EQ(commands->canvasItem()->text(), "Add to Canvas");
    EXPECT_FALSE(commands->canvasItem()->isEnabled());
    EXPECT_FALSE(commands->showCanvas()->isEnabled());
    EXPECT_FALSE(commands->reconnect()->isEnabled());
    EXPECT_FALSE(commands->phoneItem()->isVisible());

    // Only a sidebar selection: the items that make sense without a mirror.
    const auto phone = menuIPhone("SELECTED-1");
    registry->store(phone);
    // Selecting is enough to enable Reconnect, the canvas item and the web inspector. Anything
    // that needs a running mirror stays disabled.
    model->select(phone.udid.text());
    EXPECT_TRUE(commands->reconnect()->isEnabled());
    EXPECT_TRUE(commands->canvasItem()->isEnabled());
    EXPECT_TRUE(commands->inspectWebViews()->isEnabled());
    EXPECT_FALSE(commands->openInNewWindow()->isEnabled());
    EXPECT_FALSE(commands->copyScreen()->isEnabled());
    EXPECT_TRUE(enabledControls().empty());
    EXPECT_EQ(commands->menuUDID(), phone.udid.text());
    // The key is sent to the view, which has the focus but no session, so it can only work for the
    // selected phone.
    QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);  // Reconnect, for the selection
    EXPECT_EQ(features, std::vector<std::string>{"reconnect"});

    // A focused device view: everything, for the focused device.
    focusSession(menuIPhone("FOCUSED-1"));
    // The selection hasn't changed, yet the menu's UDID moves from SELECTED-1 to FOCUSED-1: the
    // focused device goes before the selected one.
    EXPECT_TRUE(commands->copyScreen()->isEnabled());
    EXPECT_TRUE(commands->openInNewWindow()->isEnabled());
    EXPECT_EQ(commands->menuUDID(), "FOCUSED-1");
    // The toggle waits for the setting to be read, the inspector for input.
    EXPECT_EQ(enabledControls(),
              (std::vector<std::string>{"Home", "App Switcher", "Lock", "Siri", "Control Center", "Notification Center",
                                        "Spotlight Search", "Shake", "Volume Up", "Volume Down", "Rotate Left",
                                        "Rotate Right", "Portrait", "Save Screenshot", "Start Recording"}));

    // Focus leaves the view: back to the selection.
    focusNothing();
    // The selection was kept all along, so the menu falls back to it as soon as the view loses the
    // focus.
    EXPECT_FALSE(commands->copyScreen()->isEnabled());
    EXPECT_EQ(commands->menuUDID(), phone.udid.text());
}

TEST_F(DeviceCommandsFixture, TheMenuShowsTheFocusedKindsItemsInOrder) {
    showFocused();
    // The plain engine has no way to slow animations, so no toggle can enter the list compared
    // here.
    focusSession<PlainMenuEngine>(menuTV());
    EXPECT_EQ(deviceMenu(),
              (std::vector<std::string>{"Menu (Back)", "Select", "Play/Pause", "Home", "App Switcher", "|",
                                        "Control Center", "|", "Volume Up", "Volume Down", "|", "Save Screenshot",
                                        "Start Recording", "|", "Inspect View Hierarchy", "Inspect Web Views…", "|",
                                        "Open in New Window", "Add to Canvas", "Show Canvas", "Reconnect"}));
    // Another kind rearranges the block; the keys come with the items.
    focusSession(menuAndroidPhone());
    const auto shown = deviceMenu();
    // Compares just the first six entries, the block that changes with the kind of device.
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 6),
              (std::vector<std::string>{"Back", "Home", "Recents", "Power", "Assistant", "|"}));
    EXPECT_EQ(shown.back(), "Connect over Wi-Fi");
    EXPECT_EQ(commands->control(DeviceControl::back)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    // No key needs the Super key, which the desktop keeps.
    EXPECT_EQ(commands->control(DeviceControl::appSwitcher)->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
    EXPECT_EQ(commands->control(DeviceControl::siri)->shortcut(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_H));
    EXPECT_EQ(commands->copyScreen()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    // The television's own item is gone, and not merely hidden, once a phone has the focus.
    EXPECT_FALSE(commands->control(DeviceControl::menu));
}

TEST_F(DeviceCommandsFixture, NoTwoItemsShareAKeyAndNoneNeedsTheSuperKey) {
    // Every menu of the menu bar that has keys, for each kind of device
    // shown in the window in front.
    auto* view = new ViewCommands(
        {model->showDeviceFrame(), [model = model](bool on) { model->setShowDeviceFrame(on); }},
        window.get());
    // In this test "view" names the commands of the View menu and hides the fixture's member of
    // the same name.
    view->addItems(window->menuBar()->addMenu("&View"));
    window->menuBar()->addMenu((new HierarchyCommands(window.get()))->menu());
    showFocused();
    for (const auto& device : {menuIPhone(), menuTV(), menuWatch(), menuVision(), menuAndroidPhone(),
                               menuEmulator(), menuEmulator(true)}) {
        // Each round publishes one more session, and the menu follows the latest. The emulator is
        // there twice, in two forms.
        focusSession(device);
        // Starts empty for every device, because a key may serve different items on different
        // kinds of device.
        std::map<QKeySequence, std::string> taken;
        // A std::function, so that the lambda can call itself for submenus.
        std::function<void(QMenu*)> walk = [&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (action->menu()) walk(action->menu());
                if (!action->isVisible() || action->shortcut().isEmpty()) continue;
                const QKeySequence key = action->shortcut();
                // Tested before disabled items are skipped, so an item that can't be chosen right
                // now may not claim the Super key either, which Qt calls Meta. The index is in
                // range because empty shortcuts were passed over above.
                EXPECT_FALSE(key[0].keyboardModifiers().testFlag(Qt::MetaModifier))
                    << device.name << ": " << action->text().toStdString();
                // A key reaches the items that can be chosen at that moment
                // (the inspector's Ctrl+[ and a phone's Back never both).
                if (!action->isEnabled()) continue;
                // When the key is taken, emplace leaves the first entry in place and returns it.
                // The message can then name both items.
                const auto [held, added] = taken.emplace(key, action->text().toStdString());
                EXPECT_TRUE(added) << device.name << ": " << action->text().toStdString() << " and " << held->second
                                   << " share " << key.toString().toStdString();
            }
        };
        for (QAction* top : window->menuBar()->actions())
            if (top->menu()) walk(top->menu());
    }
}

TEST_F(DeviceCommandsFixture, ASelectedPhoneWithoutAMirrorNamesItsOwnItems) {
    showFocused();
    const auto phone = menuAndroidPhone();
    registry->store(phone);
    model->select(phone.udid.text());
    // The names come from the selected device's kind, with no session needed: the app switcher is
    // "Recents" on an Android phone.
    EXPECT_EQ(commands->control(DeviceControl::appSwitcher)->text(), "Recents");
    EXPECT_TRUE(commands->control(DeviceControl::back));
    // The items are listed under their right names but stay disabled, since there is no engine to
    // send them to.
    EXPECT_TRUE(enabledControls().empty());
}

TEST_F(DeviceCommandsFixture, ADeviceActionReachesTheEngineAndAFailureWarnsOnTheSession) {
    showFocused();
    auto engine = focusSession(menuAndroidPhone());
    // Set before the item is triggered, because the press runs on another thread.
    engine->failing = HardwareButton::lock;
    commands->control(DeviceControl::lock)->trigger();
    // The failure comes back from that thread, so the warning has to be waited for.
    ASSERT_TRUE(runEventsUntil([&] { return focused()->actionWarning().get().has_value(); }));
    EXPECT_EQ(focused()->actionWarning().get()->title, "Couldn't press Power");
    EXPECT_EQ(focused()->actionWarning().get()->message, "The button is stuck");
    // One note, so the failed press wasn't tried again. The feature checked next is counted
    // although the press failed.
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"press lock"});
    EXPECT_EQ(features, std::vector<std::string>{"lock"});

    // The next action clears the warning before it runs; a key does what
    // the item does.
    QTest::keyClick(view, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    // No events are run between the key and this check: the old warning has to be gone by the time
    // the key press returns.
    EXPECT_FALSE(focused()->actionWarning().get());
    ASSERT_TRUE(runEventsUntil([&] { return engine->calls().size() == 2; }));
    EXPECT_EQ(engine->calls().back(), "press home");
    // Back goes to goBack() and not to a button press, hence the bare "back" in the notes.
    commands->control(DeviceControl::back)->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return engine->calls().size() == 3; }));
    EXPECT_EQ(engine->calls().back(), "back");

    // An iPhone's lock says so in its own words.
    auto iphone = focusSession(menuIPhone());
    // The same button fails as on the Android phone, where the title spoke of "Power". The title
    // depends on the kind of device.
    iphone->failing = HardwareButton::lock;
    QTest::keyClick(view, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(runEventsUntil([&] { return focused()->actionWarning().get().has_value(); }));
    EXPECT_EQ(focused()->actionWarning().get()->title, "Couldn't lock the device");

    // Without a focused view the keys reach nothing.
    focusNothing();
    // Sent to the window, since the view no longer has the focus. The iPhone's notes still hold
    // the single press from before, which shows that the key found no item to trigger.
    QTest::keyClick(window.get(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    runEvents();
    EXPECT_EQ(iphone->calls(), std::vector<std::string>{"press lock"});
}

TEST_F(DeviceCommandsFixture, TheCrownTurnsWhereThereIsOneAndTheToggleSlowsAnimations) {
    showFocused();
    auto watch = focusSession(menuWatch());
    // Actions run side by side; one at a time keeps their order.
    commands->control(DeviceControl::crownUp)->trigger();
    // Waiting for the first turn before asking for the second makes the order of the notes
    // certain. Up is the negative amount: -60, then 60 for down.
    ASSERT_TRUE(runEventsUntil([&] { return watch->calls().size() == 1; }));
    commands->control(DeviceControl::crownDown)->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return watch->calls().size() == 2; }));
    EXPECT_EQ(watch->calls(), (std::vector<std::string>{"crown -60", "crown 60"}));

    // The toggle: disabled until the setting is read and input is ready.
    auto phone = focusSession(menuIPhone());
    // Fetched after the phone got the focus, since the action depends on the device and engine
    // shown.
    QAction* toggle = commands->control(DeviceControl::slowAnimations);
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(commands->control(DeviceControl::inspectViewHierarchy)->isEnabled());
    // Slowed before it goes live: the session may read the setting itself then.
    phone->slow = true;
    phone->report(streaming());
    // Accepting input is enough for the inspector; the toggle also needs the value that is read
    // just below.
    ASSERT_TRUE(runEventsUntil([&] { return focused()->acceptsInput(); }));
    EXPECT_TRUE(commands->control(DeviceControl::inspectViewHierarchy)->isEnabled());
    focused()->readSlowAnimations(false);
    ASSERT_TRUE(runEventsUntil([&] { return toggle->isEnabled(); }));
    // Checked, because the engine was already slowed when its setting was read. The menu shows the
    // engine's state and not a default.
    EXPECT_TRUE(toggle->isChecked());
    toggle->trigger();  // off
    ASSERT_TRUE(runEventsUntil([&] { return focused()->slowAnimations().get() == false; }));
    // A second wait, because the session's value can change before the engine's thread has made
    // its note. The list then holds just "slow off", as reading leaves no note.
    ASSERT_TRUE(runEventsUntil([&] { return !phone->calls().empty(); }));
    EXPECT_EQ(phone->calls(), std::vector<std::string>{"slow off"});

    // An engine that can't slow its animations offers no toggle.
    focusSession<PlainMenuEngine>(menuIPhone("REAL-1"));
    // Same kind of device, different engine: the item depends on what the engine can do and
    // disappears altogether here.
    EXPECT_FALSE(commands->control(DeviceControl::slowAnimations));
}

TEST_F(DeviceCommandsFixture, CopyAndSaveTheScreenOfTheFocusedDevice) {
    showFocused();
    TempDir desktop;
    int shutters = 0;
    // Both callbacks refer to locals of this test, so nothing may save a screenshot after the body
    // has ended.
    commands->desktopFolder = [&] { return desktop.path(); };
    commands->playShutterSound = [&] { ++shutters; };
    auto engine = focusSession(menuIPhone());

    commands->copyScreen()->trigger();
    // No wait here: without a picture, copying fails before trigger() returns.
    ASSERT_TRUE(focused()->actionWarning().get());
    EXPECT_EQ(focused()->actionWarning().get()->title, "Couldn't copy the screen");

    auto picture = std::make_shared<RGBAImage>();
    picture->width = 2;
    picture->height = 2;
    // Two by two pixels with four bytes each make the 16 bytes, all set to 200.
    picture->pixels.assign(16, 200);
    engine->pictures->picture = picture;
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // Compares the pointers, so the pasteboard has to hold this very image and not one that merely
    // looks the same.
    EXPECT_EQ(pasteboard->image(), picture);

    commands->control(DeviceControl::saveScreenshot)->trigger();
    // Unlike copying, saving finishes later and announces itself through the session's
    // savedScreenshot.
    ASSERT_TRUE(runEventsUntil([&] { return focused()->savedScreenshot().get().has_value(); }));
    // One sound after a copy and a save, so copying makes none.
    EXPECT_EQ(shutters, 1);
    EXPECT_EQ(std::filesystem::path(focused()->savedScreenshot().get()->path).parent_path(), desktop.path());
    EXPECT_TRUE(std::filesystem::exists(focused()->savedScreenshot().get()->path));
}

TEST_F(DeviceCommandsFixture, WebViewsAreForPhonesTabletsAndHeadsetsFromTheFocusedOrSelectedDevice) {
    showFocused();
    struct Case {
        DeviceRecord device;
        bool inspects;
    };
    // The enabled state goes by the kind of device alone here, as all of them are listed and have
    // the same plain engine.
    const std::vector<Case> cases{{menuIPhone(), true}, {menuVision(), true}, {menuTV(), false},
                                  {menuWatch(), false}, {menuAndroidPhone(), false}, {menuEmulator(), false}};
    for (const auto& c : cases) {
        focusSession<PlainMenuEngine>(c.device);
        EXPECT_EQ(commands->inspectWebViews()->isEnabled(), c.inspects) << c.device.udid.text();
    }
    focusSession<PlainMenuEngine>(menuVision());
    commands->inspectWebViews()->trigger();
    // Fatal, because back() on an empty list would be undefined.
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), (std::pair<QString, QString>("webViews", "VISION-1")));
    showFocused();  // the new window took the focus; back to the device

    // A focused device the registry doesn't know: the selection's record decides.
    registry->store(menuTV());
    model->select(std::string("TV-1"));
    // The record and the UDID now come from different devices: menuDevice() falls back to the
    // selected television, while menuUDID() stays with the focused phone. The web inspector
    // follows the record, so it is disabled although an iPhone has the focus.
    focusSession<PlainMenuEngine>(menuIPhone("UNLISTED-1"), false);
    EXPECT_FALSE(commands->inspectWebViews()->isEnabled());
    EXPECT_EQ(commands->menuDevice()->udid.text(), "TV-1");
    EXPECT_EQ(commands->menuUDID(), "UNLISTED-1");

    // Open in New Window opens the focused device's window and says so.
    commands->openInNewWindow()->trigger();
    EXPECT_EQ(opened.back(), (std::pair<QString, QString>("", "UNLISTED-1")));
    EXPECT_EQ(features.back(), "open_in_new_window");
}

TEST_F(DeviceCommandsFixture, TheCanvasItemsAddRemoveAndShowTheCurrentCanvas) {
    showFocused();
    const auto phone = menuIPhone("CANVAS-1");
    registry->store(phone);
    model->select(phone.udid.text());
    // A draft canvas can't be shown.
    EXPECT_FALSE(commands->showCanvas()->isEnabled());
    // Adding also brings the canvas up, so "Show Canvas" stays disabled for another reason than
    // before: it has nothing left to do.
    commands->canvasItem()->trigger();
    EXPECT_TRUE(model->canvas().get()->contains(phone.udid.text()));
    EXPECT_TRUE(model->showsCanvas().get());
    EXPECT_EQ(commands->canvasItem()->text(), "Remove from Canvas");
    EXPECT_FALSE(commands->showCanvas()->isEnabled());  // on screen already

    // Hides the canvas through the model and not through a menu item, which is why the list of
    // features at the end has no entry for it.
    model->setShowsCanvas(false);
    EXPECT_TRUE(commands->showCanvas()->isEnabled());
    commands->showCanvas()->trigger();
    EXPECT_TRUE(model->showsCanvas().get());

    // The same action as before: its text and its effect both follow whether the device is on the
    // canvas.
    commands->canvasItem()->trigger();
    EXPECT_FALSE(model->canvas().get()->contains(phone.udid.text()));
    EXPECT_EQ(commands->canvasItem()->text(), "Add to Canvas");
    EXPECT_EQ(features, (std::vector<std::string>{"add_to_canvas", "show_canvas", "remove_from_canvas"}));
}

TEST_F(DeviceCommandsFixture, AnAndroidPhoneOffersWiFiOrUnpairAndFailuresRaiseTheAlert) {
    showFocused();
    // On USB only: "Connect over Wi-Fi", disabled while its change-over runs.
    const auto cabled = menuAndroidPhone(false, false, "CABLED-1");
    // The phone is only listed and selected, with no session, so its item has to work without a
    // mirror.
    registry->store(cabled);
    model->select(cabled.udid.text());
    ASSERT_TRUE(commands->phoneItem()->isVisible());
    EXPECT_EQ(commands->phoneItem()->text(), "Connect over Wi-Fi");
    EXPECT_TRUE(commands->phoneItem()->isEnabled());
    EXPECT_FALSE(commands->phoneItem()->property("destructive").toBool());

    std::mutex mutex;
    std::condition_variable changed;
    // A gate for the replaced adb call: "entered" tells the test that the call has begun, and
    // "release" lets it end. In between, the test can look at the state while the change-over
    // runs.
    bool entered = false, release = false;
    // Stands in for the phone's query, so no real adb is needed before the connect call is
    // reached.
    model->androidWiFi().trustDump = [](const std::string&) { return std::string(); };
    model->androidWiFi().adbConnect = [&](const std::string&,
                                          const std::vector<std::string>&) -> AndroidWiFi::Outcome {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the lock, so the test's thread can take it to read "entered" and set
        // "release".
        waitOn(changed, lock, [&] { return release; });
        throw TolvaneError("adb refused the switch");
    };
    commands->phoneItem()->trigger();
    // The call runs on another thread while this one keeps running events. The shared flag is read
    // under the lock.
    ASSERT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(mutex);
        return entered;
    }));
    // Having entered the call isn't enough, as the service's own value is what disables the item.
    ASSERT_TRUE(runEventsUntil(
        [&] { return model->androidWiFi().connecting().get().count(cabled.udid.text()) == 1; }));
    EXPECT_FALSE(commands->phoneItem()->isEnabled());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    // Notified after the lock is given up, so the waiting thread can go on at once.
    changed.notify_all();
    // The exception thrown by the replaced call arrives here as the error's text, next to the
    // title the app supplies.
    ASSERT_TRUE(runEventsUntil([&] { return model->deviceJobs().error().get().has_value(); }));
    EXPECT_EQ(model->deviceJobs().errorTitle().get(), "Couldn’t Connect over Wi-Fi");
    EXPECT_EQ(model->deviceJobs().error().get(), "adb refused the switch");
    // A failed change-over has to give the item back, so that the user can try again.
    EXPECT_TRUE(commands->phoneItem()->isEnabled());

    // Also on Wi-Fi: the red "Unpair", which forgets the pairing at once.
    const auto both = menuAndroidPhone(true, false, "WIFI-1");
    registry->store(both);
    model->select(both.udid.text());
    EXPECT_EQ(commands->phoneItem()->text(), "Unpair");
    EXPECT_TRUE(commands->phoneItem()->property("destructive").toBool());
    std::vector<std::string> dropped;
    model->androidWiFi().adbDisconnect = [&](const std::string& serial) {
        // The same mutex serves here, because this callback too can run away from the test's
        // thread.
        std::lock_guard lock(mutex);
        dropped.push_back(serial);
    };
    commands->phoneItem()->trigger();
    // No question is answered on the way: triggering the item leads straight to the disconnect.
    ASSERT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(mutex);
        return !dropped.empty();
    }));
    EXPECT_EQ(dropped.front(), "10.0.0.7:5555");

    // "Unpair" is drawn in red; its neighbours are not.
    commands->menu()->popup(QPoint(0, 0));
    ASSERT_TRUE(runEventsUntil([&] { return commands->menu()->isVisible(); }));
    const QImage drawn = commands->menu()->grab().toImage();
    auto reddish = [&](QAction* item) {
        // QRect's bottom and right are the last pixels inside the area, so both loops include
        // them.
        const QRect area = commands->menu()->actionGeometry(item);
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                // Strong red with little green and blue: (220, 50, 50) counts, while a grey of
                // (200, 200, 200) doesn't, because its green is too high. That keeps ordinary text
                // and its smoothed edges out of the count.
                if (c.red() > 180 && c.green() < 120 && c.blue() < 120) ++count;
            }
        return count;
    };
    // A few red pixels could be chance, so more than ten are asked for; the neighbour must have
    // none.
    EXPECT_GT(reddish(commands->phoneItem()), 10);
    EXPECT_EQ(reddish(commands->reconnect()), 0);
    commands->menu()->hide();

    // Emulators and other kinds get neither item.
    const auto emulator = menuEmulator();
    registry->store(emulator);
    model->select(emulator.udid.text());
    EXPECT_FALSE(commands->phoneItem()->isVisible());
}

TEST_F(DeviceCommandsFixture, InspectingTheViewHierarchyOpensTheCapturedSnapshotsWindow) {
    showFocused();
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false;
    ViewHierarchySnapshot snapshot;
    // The id is made up front, so the window that opens can be matched with this very snapshot.
    snapshot.id = Uuid::random();
    snapshot.appName = "Notes";
    // Holds the capture open on its own thread, like the gate of the Wi-Fi test, so the item can
    // be seen disabled in the meantime.
    captureViews = [&](DeviceEngine&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        waitOn(changed, lock, [&] { return release; });
        return snapshot;
    };
    auto engine = focusSession(menuIPhone());
    engine->report(streaming());
    // The inspector needs a device that accepts input, so the engine has to report streaming
    // first.
    ASSERT_TRUE(runEventsUntil([&] { return focused()->acceptsInput(); }));
    QAction* inspect = commands->control(DeviceControl::inspectViewHierarchy);
    ASSERT_TRUE(inspect->isEnabled());
    inspect->trigger();
    // The feature is noted when the item is chosen, before the capture has produced anything.
    EXPECT_EQ(features.back(), "view_hierarchy");

    // While it captures, the item waits.
    ASSERT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(mutex);
        return entered;
    }));
    // The capture may begin before the menu has caught up, so the disabled state gets a wait of
    // its own.
    ASSERT_TRUE(runEventsUntil([&] { return !inspect->isEnabled(); }));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(runEventsUntil([&] { return !opened.empty(); }));
    // The window is opened by the snapshot's id, not by the device's UDID.
    EXPECT_EQ(opened.back(), (std::pair<QString, QString>("viewHierarchy", QString::fromStdString(snapshot.id.string()))));
    showFocused();  // the new window took the focus; back to the device
    EXPECT_TRUE(inspect->isEnabled());

    // A failed capture opens nothing.
    captureViews = nullptr;
    inspect->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return !model->viewInspector()->failures().empty(); }));
    // Gives a window that was wrongly asked for the chance to open before they are counted.
    runEvents();
    // Still the one window from the successful capture.
    EXPECT_EQ(opened.size(), 1u);
}

TEST(DeviceCommandsDesktop, ScreenshotsGoToTheDesktopFolderElseThePicturesFolderElseHome) {
    TempDir home;
    // HOME and the config folder both point into the temporary folder, and the two variables that
    // could name a folder directly are cleared. Otherwise the result would depend on the machine's
    // own settings.
    ScopedEnv homeVariable{"HOME", home.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
    ScopedEnv desktopVariable{"XDG_DESKTOP_DIR", nullptr};
    ScopedEnv picturesVariable{"XDG_PICTURES_DIR", nullptr};
    // With no user-dirs.dirs and no variables, home is what remains.
    EXPECT_EQ(screenshotFolder(), home.path());
    EXPECT_EQ(paths::shown(screenshotFolder()), "~");
    // The desktop session's user-dirs.dirs names the folders.
    std::filesystem::create_directories(home / "config");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the next lookup reads it.
    std::ofstream(home / "config" / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    // A folder that is named but doesn't exist is passed over. The lookups return different
    // results as folders appear, so no earlier answer may be kept.
    EXPECT_EQ(screenshotFolder(), home.path()) << "neither folder is there yet";
    std::filesystem::create_directories(home / "Bilder");
    EXPECT_EQ(screenshotFolder(), home / "Bilder");
    EXPECT_EQ(paths::shown(screenshotFolder()), "~/Bilder");
    // With both folders there, the desktop goes before the pictures folder.
    std::filesystem::create_directories(home / "Schreibtisch");
    EXPECT_EQ(screenshotFolder(), home / "Schreibtisch");
    // A path outside the home folder is shown in full; the home's own parent is the nearest such
    // case.
    EXPECT_EQ(paths::shown(home.path().parent_path()), home.path().parent_path().string());
}
