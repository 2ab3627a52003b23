// The start screen of a virtual device: when it counts as starting or as
// shutting down, which state it shows, the picture's height in an area, its
// texts (tables), and the view over a real app model following the model
// through each state, with its window title.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "StandardDefaults.h"
#include "WindowTestModel.h"
#include "android/AndroidList.h"
#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "common/ContentUnavailableView.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/SimulatorTypes.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/SimulatorFramePicture.h"
#include "sidebar/SimulatorStartState.h"
#include "sidebar/SimulatorStartView.h"

using namespace tolvane;
using namespace tolvane::testing;
using Shows = SimulatorStartState::Shows;
using Facts = SimulatorStartState::Facts;

namespace {

// Checks the start screen at two levels. The plain tests build device records and fact sets by
// hand and pass them to the static functions of SimulatorStartState, so they need no window and no
// Qt application. The fixture tests put device lists into the registry of an app model, open a
// SimulatorStartView on one device and read its widgets after later changes to the registry or
// model. Both levels use the same emulator builder, and a simulator keeps one identifier
// throughout, so listing it again in a new state changes the same device.
DeviceRecord startSimulator(SimulatorState state, std::optional<std::string> os = "27.0") {
    return DeviceRecord(phoneSimulatorInfo("SIM-START", "Start Phone", state, std::move(os)));
}

// Only a booted part gets a serial. The record builder and the fixture's listEmulator both start
// from this part, so the plain tests and the view tests describe the same emulator.
AndroidEmulator startEmulatorPart(AndroidEmulator::State state) {
    AndroidEmulator part;
    part.avdName = "Pixel_Start";
    part.name = "Pixel Start";
    part.osVersion = "16";
    part.state = state;
    if (state == AndroidEmulator::State::booted) part.serial = "emulator-5560";
    return part;
}

// The adb message goes into the part before the part is copied into the record. Left out, it stays
// empty, which stands for an emulator that adb lists.
DeviceRecord startEmulator(AndroidEmulator::State state, std::optional<std::string> notInADB = std::nullopt) {
    DeviceRecord record{"Pixel_Start", "Pixel Start"};
    record.osVersion = "16";
    auto part = startEmulatorPart(state);
    part.notInADB = std::move(notInADB);
    record.emulator = part;
    return record;
}

// The flags are positional: starting, stopping, hasSession, waiting, canStartEmulators. So
// with(false, true, true, false) is a device being stopped whose session has its picture. The idle
// minutes keep their default here, and the tests that need them set the field themselves.
Facts with(bool starting, bool stopping = false, bool hasSession = false, bool waiting = false,
           bool canStartEmulators = true) {
    Facts facts;
    facts.starting = starting;
    facts.stopping = stopping;
    facts.hasSession = hasSession;
    facts.sessionWaiting = waiting;
    facts.canStartEmulators = canStartEmulators;
    return facts;
}

}  // namespace

TEST(SimulatorStartState, WhatTheScreenShowsByTheDevicesStateAndTheModel) {
    using S = SimulatorState;
    using E = AndroidEmulator::State;
    // Both flags are stored beside the shown state because they can be true together, and the
    // shown state alone would not tell which one was decisive.
    struct Case {
        const char* what;
        DeviceRecord device;
        Facts facts;
        bool booting;
        bool shuttingDown;
        Shows shows;
    };
    // The rows pin the order of precedence. A booted device counts as booting until it has a
    // session that no longer waits; with the picture there, both flags are false and the result
    // falls through to shutDown. An emulator missing from adb shows its issue unless it is being
    // stopped. If it is stopped while its session still waits, both flags are true and booting
    // wins; once the wait ends, shuttingDown shows.
    const std::vector<Case> cases{
        {"a shut-down simulator", startSimulator(S::shutdown), with(false), false, false, Shows::shutDown},
        {"a simulator being created", startSimulator(S::creating), with(false), false, false, Shows::shutDown},
        {"a simulator the app starts", startSimulator(S::shutdown), with(true), true, false, Shows::booting},
        {"a booting simulator", startSimulator(S::booting), with(false), true, false, Shows::booting},
        {"a booted simulator with no session", startSimulator(S::booted), with(false), true, false,
         Shows::booting},
        {"a booted simulator waiting for its picture", startSimulator(S::booted), with(false, false, true, true),
         true, false, Shows::booting},
        {"a booted simulator with its picture", startSimulator(S::booted), with(false, false, true, false), false,
         false, Shows::shutDown},
        {"a simulator shutting down by its state", startSimulator(S::shuttingDown), with(false), false, true,
         Shows::shuttingDown},
        {"a simulator the app shuts down", startSimulator(S::booted), with(false, true, true, false), false, true,
         Shows::shuttingDown},
        {"a shut-down emulator", startEmulator(E::shutdown), with(false), false, false, Shows::shutDown},
        {"a booting emulator", startEmulator(E::booting), with(false), true, false, Shows::booting},
        {"an emulator the app shuts down", startEmulator(E::booted), with(false, true, true, false), false, true,
         Shows::shuttingDown},
        {"an emulator with no emulator program", startEmulator(E::shutdown),
         with(false, false, false, false, false), false, false, Shows::emulatorMissing},
        {"a running emulator adb doesn't list", startEmulator(E::booted, "adb lists no emulator-5560"),
         with(false, false, true, true), true, false, Shows::issue},
        {"an unlisted emulator being shut down", startEmulator(E::booted, "adb lists no emulator-5560"),
         with(false, true, true, true), true, true, Shows::booting},
        {"an unlisted emulator shut down, settled", startEmulator(E::booted, "adb lists no emulator-5560"),
         with(false, true, true, false), false, true, Shows::shuttingDown},
    };
    for (const auto& c : cases) {
        // These are EXPECTs, so one wrong row doesn't hide the others, and the row's description
        // names the failing case.
        EXPECT_EQ(SimulatorStartState::isBooting(c.device, c.facts), c.booting) << c.what;
        EXPECT_EQ(SimulatorStartState::isShuttingDown(c.device, c.facts), c.shuttingDown) << c.what;
        EXPECT_EQ(SimulatorStartState::shows(c.device, c.facts), c.shows) << c.what;
    }
}

TEST(SimulatorStartState, ThePictureFollowsTheAreaAndAWideDeviceItsWidthToo) {
    // This first value is just a placeholder, replaced below by a record built from the changed
    // simulator info.
    DeviceRecord tv{"TV-SIM", "Living Room"};
    SimulatorInfo tvInfo = phoneSimulatorInfo("TV-SIM", "Living Room", SimulatorState::shutdown);
    tvInfo.productFamily = "Apple TV";
    tvInfo.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.tvOS-27-0";
    tv = DeviceRecord(tvInfo);
    ASSERT_TRUE(SimulatorStartState::isWide(tv));
    // startEmulator fills the record's emulator part, so the flag can be set through it on the
    // next line.
    DeviceRecord androidTV = startEmulator(AndroidEmulator::State::shutdown);
    androidTV.emulator->isAndroidTV = true;
    EXPECT_TRUE(SimulatorStartState::isWide(androidTV));
    DeviceRecord tvPhone{"PHONE-TV", "Box"};
    // The phone part has to exist before its TV flag can be written.
    tvPhone.androidPhone = AndroidPhone{};
    tvPhone.androidPhone->tvBuild = true;
    EXPECT_TRUE(SimulatorStartState::isWide(tvPhone));
    EXPECT_FALSE(SimulatorStartState::isWide(startSimulator(SimulatorState::shutdown)));

    struct Case {
        const char* what;
        bool booting;
        bool wide;
        double width, height, expected;
    };
    // The small picture takes 0.4 of the height up to 300, the large one 0.8 up to 760: 0.4 × 1000
    // = 400 is cut to 300, and 0.8 × 1200 = 960 to 760. A wide device is also bound by the width,
    // and the smaller result wins. For a width of 346 the small picture gets 0.5 × 346 / 1.73 =
    // 100 and the large one 0.8 × 346 / 1.73 = 160. At 2000 by 500 the width would allow about
    // 578, so the height's 200 decides.
    for (const auto& c : {
             Case{"small in a short area", false, false, 900, 500, 200},
             Case{"small at most 300", false, false, 900, 1000, 300},
             Case{"large in a short area", true, false, 900, 500, 400},
             Case{"large at most 760", true, false, 2000, 1200, 760},
             Case{"small wide in a narrow area", false, true, 346, 1000, 100},
             Case{"small wide in a wide area", false, true, 2000, 500, 200},
             Case{"large wide in a narrow area", true, true, 346, 1000, 160},
         }) {
        // The tolerance only absorbs floating-point rounding from the factors and the division.
        EXPECT_NEAR(SimulatorStartState::pictureHeight(c.booting, c.wide, c.width, c.height), c.expected, 1e-9)
            << c.what;
    }
}

TEST(SimulatorStartState, TheKindLineAndTheIdleNote) {
    EXPECT_EQ(SimulatorStartState::kindLine(startSimulator(SimulatorState::shutdown)), "iOS 27.0 Simulator");
    // Without an OS version the text keeps both spaces around the gap, so the expected string has
    // two in a row.
    EXPECT_EQ(SimulatorStartState::kindLine(startSimulator(SimulatorState::shutdown, std::nullopt)),
              "iOS  Simulator");
    EXPECT_EQ(SimulatorStartState::kindLine(startEmulator(AndroidEmulator::State::shutdown)), "Android 16 Emulator");

    struct Case {
        int minutes;
        std::string note;
    };
    // Whole hours are written as hours and anything else as minutes: 60 gives 1 hour and 120 gives
    // 2 hours, but 90 stays 90 minutes. The values 1 and 60 also cover the singular forms.
    for (const auto& c : {Case{1, "Shut down after 1 minute unused to free memory."},
                          Case{30, "Shut down after 30 minutes unused to free memory."},
                          Case{60, "Shut down after 1 hour unused to free memory."},
                          Case{90, "Shut down after 90 minutes unused to free memory."},
                          Case{120, "Shut down after 2 hours unused to free memory."}}) {
        // Made afresh for each row, because the stopping flag set further down would otherwise
        // hide the note in the next round.
        Facts facts;
        facts.idleMinutes = c.minutes;
        EXPECT_EQ(SimulatorStartState::idleNote(startSimulator(SimulatorState::shutdown), facts), c.note)
            << c.minutes;
        // Hidden while it shuts down.
        facts.stopping = true;
        EXPECT_EQ(SimulatorStartState::idleNote(startSimulator(SimulatorState::shutdown), facts), std::nullopt);
    }
    // Default facts carry no idle minutes, so there is no note at all rather than an empty text.
    EXPECT_EQ(SimulatorStartState::idleNote(startSimulator(SimulatorState::shutdown), Facts{}), std::nullopt);
}

TEST(SimulatorStartState, TheSpringSettlesAtItsEndWithALittleOvershoot) {
    EXPECT_EQ(SimulatorStartState::springProgress(0), 0);
    // The spring comes close to its end value without having to hit it exactly, hence the
    // tolerance of 0.002.
    EXPECT_NEAR(SimulatorStartState::springProgress(SimulatorStartState::springSeconds), 1, 0.002);
    double most = 0;
    // Samples the curve every hundredth of a second to find its peak. The peak must pass 1, or
    // there would be no overshoot, and stay below 1.01, so that a 280-point change overshoots by
    // less than 3 points.
    for (double t = 0; t <= SimulatorStartState::springSeconds; t += 0.01)
        most = std::max(most, SimulatorStartState::springProgress(t));
    EXPECT_GT(most, 1.0);
    EXPECT_LT(most, 1.01);
}

namespace {

// Holds one model per test, with defaults kept in memory. A test lists its device first, then
// calls show, and after that changes the registry or the model and reads the same view again.
struct StartViewFixture : ::testing::Test {
    void SetUp() override {
        // The Qt application has to exist before a widget is created.
        qtApplication();
        model = windowTestModel(defaults);
        registry = model->registry();
    }
    void TearDown() override {
        // The window goes first because it owns the view, and the view was built on the model. The
        // events run after both are released so that work still queued is handled within this
        // test, and the handoff centre is cleared last so that none stays installed for the next
        // one.
        window.reset();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }
    void listSimulator(SimulatorState state, std::optional<std::string> os = "27.0") {
        // Each call applies a list holding just this one simulator. Calling it again with another
        // state is how a test moves the device along under an open view.
        SimulatorList list;
        list.simulators.push_back(phoneSimulatorInfo("SIM-START", "Start Phone", state, std::move(os)));
        // The list is applied before the simulator is shown, so the registry already knows the
        // identifier it is asked for.
        registry->applySimulatorList(list);
        registry->showSimulator("SIM-START");
    }
    void listEmulator(AndroidEmulator::State state, bool canStart, std::optional<std::string> notInADB = {}) {
        AndroidList list;
        // adb itself counts as present, so a message in notInADB is about this one emulator and
        // not about a lack of adb.
        list.hasADB = true;
        list.canStartEmulators = canStart;
        auto part = startEmulatorPart(state);
        part.notInADB = std::move(notInADB);
        list.emulators.push_back(part);
        registry->applyAndroidList(list);
    }
    // The view in a window of its own, shown, at a size.
    SimulatorStartView* show(const std::string& udid, QSize size = {900, 700}) {
        // The device must have been listed before this call, as its record is read to build the
        // view. The check is an EXPECT because gtest's ASSERT macros can't be used in a function
        // that returns a value.
        const auto record = registry->device(udid);
        EXPECT_TRUE(record) << udid;
        window = std::make_unique<QWidget>();
        // The window is the view's parent and deletes it, so the returned pointer is valid until
        // the window is reset or replaced.
        auto* view = new SimulatorStartView(model, *record, {}, window.get());
        // No layout ties the view to the window, so both are given the size. The picture's height
        // is worked out from it: at 700 high, 280 when small and 560 when large.
        view->resize(size);
        window->resize(size);
        window->show();
        runEvents();
        return view;
    }
    // The motion between the sizes has settled.
    static bool settled(SimulatorStartView* view) {
        // The height alone isn't enough, since the rows are hidden while booting and visible
        // otherwise. For a booting view in a 700-high area this holds once the picture is within
        // half a point of 560 and the rows are gone.
        return std::abs(view->picture()->pictureHeight() - view->targetPictureHeight()) < 0.5 &&
               view->rows()->isVisible() == !view->isBooting();
    }

    // Declared ahead of standardDefaults, which is initialised from it; members are built in the
    // order of their declaration.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;
};

}  // namespace

TEST_F(StartViewFixture, AShutDownSimulatorShowsItsNameKindAndStartAndTitlesTheWindow) {
    listSimulator(SimulatorState::shutdown);
    auto* view = show("SIM-START");
    EXPECT_EQ(view->shown(), Shows::shutDown);
    // Qt reports a widget as visible only if its ancestors are shown too, so these checks depend
    // on show having shown the window.
    EXPECT_TRUE(view->rows()->isVisible());
    EXPECT_EQ(view->nameLabel()->text(), "Start Phone");
    EXPECT_EQ(view->kindLine()->text(), "iOS 27.0 Simulator");
    EXPECT_FALSE(view->idleNote()->isVisible());
    ASSERT_TRUE(view->startButton()->isVisible());
    EXPECT_EQ(view->startButton()->text(), "Start");
    EXPECT_TRUE(view->startButton()->isDefault());
    EXPECT_FALSE(view->picture()->booting());
    EXPECT_NEAR(view->picture()->pictureHeight(), 280, 0.5);  // 0.4 × 700
    // The subtitle is read from the registry rather than spelled out, so this pins how the title
    // is put together and not the subtitle's own wording.
    EXPECT_EQ(window->windowTitle(), QString::fromStdString("Start Phone — " + registry->device("SIM-START")->subtitle()));
}

TEST_F(StartViewFixture, TheViewFollowsTheModelFromStartingToShuttingDown) {
    listSimulator(SimulatorState::shutdown);
    // Set before the view is built, so the note must be there from the start: 60 minutes reads as
    // 1 hour.
    model->setIdleShutDowns({{"SIM-START", 60}});
    auto* view = show("SIM-START");
    ASSERT_TRUE(view->idleNote()->isVisible());
    EXPECT_EQ(view->idleNote()->text(), "Shut down after 1 hour unused to free memory.");

    // Started: the large booting picture alone, once the spring has settled.
    model->setSimulatorStarting("SIM-START", true);
    // The state and the target height change as soon as the model does, with no events run in
    // between. Only the drawn height moves gradually, from 280 towards 560, which is why it is
    // waited for below.
    EXPECT_EQ(view->shown(), Shows::booting);
    EXPECT_TRUE(view->picture()->booting());
    EXPECT_NEAR(view->targetPictureHeight(), 560, 0.5);  // 0.8 × 700
    ASSERT_TRUE(runEventsUntil([&] { return settled(view); }));

    // Booted with no session yet: still starting.
    model->setSimulatorStarting("SIM-START", false);
    // The app's own starting flag is already off here, so it is the booted state without a session
    // that keeps the screen on booting.
    listSimulator(SimulatorState::booted);
    EXPECT_EQ(view->shown(), Shows::booting);

    // Shutting down: the spinner row, and the idle note stays hidden.
    listSimulator(SimulatorState::shuttingDown);
    ASSERT_EQ(view->shown(), Shows::shuttingDown);
    // The picture has to shrink back from the large size before the rows count as settled, so
    // visibility is read after this wait.
    ASSERT_TRUE(runEventsUntil([&] { return settled(view); }));
    EXPECT_TRUE(view->shuttingDownRow()->isVisible());
    EXPECT_EQ(view->shuttingDownText()->text(), "Shutting Down…");
    EXPECT_FALSE(view->startButton()->isVisible());
    EXPECT_FALSE(view->idleNote()->isVisible());
    EXPECT_NEAR(view->picture()->pictureHeight(), 280, 0.5);

    // Down again: Start, and the note as long as the model keeps it.
    listSimulator(SimulatorState::shutdown);
    EXPECT_EQ(view->shown(), Shows::shutDown);
    EXPECT_TRUE(view->startButton()->isVisible());
    EXPECT_TRUE(view->idleNote()->isVisible());
    // An empty map takes the note away at once, without listing the device again.
    model->setIdleShutDowns({});
    EXPECT_FALSE(view->idleNote()->isVisible());
}

TEST_F(StartViewFixture, AnEmulatorWithoutTheEmulatorProgramSaysSoInPlaceOfStart) {
    listEmulator(AndroidEmulator::State::shutdown, false);
    auto* view = show("Pixel_Start");
    EXPECT_EQ(view->shown(), Shows::emulatorMissing);
    EXPECT_EQ(view->kindLine()->text(), "Android 16 Emulator");
    EXPECT_TRUE(view->emulatorMissingText()->isVisible());
    EXPECT_EQ(view->emulatorMissingText()->text(),
              "The Android Emulator isn't installed. Create an emulator with + › New Emulator… to install it.");
    EXPECT_FALSE(view->startButton()->isVisible());
    // The same emulator is listed again with only the start flag changed, and the open view swaps
    // the message for the Start button.
    listEmulator(AndroidEmulator::State::shutdown, true);
    EXPECT_EQ(view->shown(), Shows::shutDown);
    EXPECT_TRUE(view->startButton()->isVisible());
}

TEST_F(StartViewFixture, ARunningEmulatorAdbDoesntListShowsItsIssueAndNoTitle) {
    listEmulator(AndroidEmulator::State::booted, true, "adb lists no emulator-5560");
    auto* view = show("Pixel_Start");
    EXPECT_EQ(view->shown(), Shows::issue);
    auto* issue = qobject_cast<ContentUnavailableView*>(view->issueView());
    // The cast gives null for another kind of widget, and the lines below read through the
    // pointer, so the test has to stop here in that case.
    ASSERT_TRUE(issue);
    // The expected title comes from the issue type itself, so the test checks that the view shows
    // this issue's title without fixing its wording.
    const auto expected = DeviceIssue::emulatorNotInADB("adb lists no emulator-5560");
    EXPECT_EQ(issue->label().toStdString(), expected.title(*registry->device("Pixel_Start")).localized);
    EXPECT_TRUE(issue->isVisible());
    EXPECT_FALSE(view->rows()->isVisible());
    EXPECT_FALSE(window->windowTitle().contains("Pixel Start"));

    // Listed again by adb: the normal layout is back.
    listEmulator(AndroidEmulator::State::booted, true);
    EXPECT_NE(view->shown(), Shows::issue);
    // The issue view is gone altogether, not just hidden: the accessor returns null.
    EXPECT_FALSE(view->issueView());
    EXPECT_TRUE(view->picture()->isVisible());
}

TEST_F(StartViewFixture, AWideDeviceInANarrowAreaFollowsTheWidth) {
    // Built by hand because listEmulator has no parameter for the TV flag.
    AndroidList list;
    list.canStartEmulators = true;
    auto part = startEmulatorPart(AndroidEmulator::State::shutdown);
    part.isAndroidTV = true;
    list.emulators.push_back(part);
    registry->applyAndroidList(list);
    auto* view = show("Pixel_Start", {346, 1000});
    // The height of 1000 alone would allow 300, so a result of 100 shows that the width was the
    // limit.
    EXPECT_NEAR(view->picture()->pictureHeight(), 100, 0.5);  // 0.5 × 346 / 1.73
}
