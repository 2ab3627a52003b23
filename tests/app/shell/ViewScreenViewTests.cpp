// The View Screen placeholder: the kind line under a device's name, the
// room its picture takes in short and tall columns, Return in the main
// window starting the shown device's mirror, and the Auto Mirror checkbox
// being the model's setting.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>

#include "ScriptedEngine.h"
#include "ShellFixture.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/RoutedContent.h"
#include "shell/ViewScreenKind.h"
#include "shell/ViewScreenView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using ViewScreenFixture = ShellFixture;

// What the page reaches of the app, as the windows hand it in: the model's.
ViewScreenView::Needs needsOf(const std::shared_ptr<AppModel>& model) {
    // Both callbacks capture the shared pointer by value, so the model lives at least as long as a
    // view that holds them. The first member is the setting's observable value, the second the way
    // to write it: the view reads and writes Auto Mirror by separate paths.
    return {model->autoMirror(), [model](bool on) { model->setAutoMirror(on); },
            [model](const std::string& udid) { model->startMirroring(udid); }};
}

}  // namespace

TEST(ViewScreenKindTests, TheKindLineNamesThePlatformVersionAndVirtualKind) {
    struct Case {
        const char* what;
        DeviceRecord device;
        std::string line;
    };
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9";
    emulator.name = "Pixel 9";
    // The version is set or reset by hand on each record, so the expected lines don't depend on
    // what building a record from an emulator fills in.
    DeviceRecord emulatorRecord(emulator);
    emulatorRecord.osVersion = "16";
    DeviceRecord emulatorWithoutOS(emulator);
    emulatorWithoutOS.osVersion.reset();
    auto iPad = ShellFixture::readyPhone("IPAD-1", "Desk iPad");
    iPad.deviceClass = "iPad";
    auto noVersion = ShellFixture::readyPhone("PHONE-1");
    // Without a version the line must close up as well: "iOS", with no trailing space, where the
    // same phone with its version gives "iOS 27.0".
    noVersion.osVersion.reset();
    const std::vector<Case> cases = {
        {"a simulator", ShellFixture::simulator("SIM-1", SimulatorState::booted, "27.0"), "iOS 27.0 Simulator"},
        {"a simulator without an OS version", ShellFixture::simulator("SIM-2", SimulatorState::booted, std::nullopt),
         "iOS Simulator"},
        {"an emulator", emulatorRecord, "Android 16 Emulator"},
        {"an emulator without an OS version", emulatorWithoutOS, "Android Emulator"},
        {"a real iPhone", ShellFixture::readyPhone("PHONE-2"), "iOS 27.0"},
        {"a real iPad", iPad, "iPadOS 27.0"},
        {"a real device without a version", noVersion, "iOS"},
    };
    // A mismatch prints the case's description and the loop goes on, so one run shows every kind
    // that is wrong.
    for (const auto& c : cases) EXPECT_EQ(ViewScreenKind::kindLine(c.device), c.line) << c.what;
}

// Forty percent of 400 is 160 and of 700 is 280. 750 is where the cap is just reached, at 300, and
// 1200 would give 480 but stays at 300.
TEST_F(ViewScreenFixture, ThePictureTakesFortyPercentOfTheColumnUpToThreeHundred) {
    struct Case {
        int columnHeight, pictureHeight;
    };
    for (const auto& c : std::vector<Case>{{400, 160}, {700, 280}, {750, 300}, {1200, 300}}) {
        // The rule is checked twice: here as a plain calculation, then as the height the laid-out
        // view really gives its picture. A change to the layout alone would fail only the second.
        EXPECT_EQ(ViewScreenView::pictureHeight(c.columnHeight), c.pictureHeight) << c.columnHeight;
        ViewScreenView view(needsOf(model), readyPhone("PHONE-1"));
        view.resize(600, c.columnHeight);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_EQ(view.picture()->height(), c.pictureHeight) << c.columnHeight;
    }
}

TEST_F(ViewScreenFixture, ThePictureIsTheDeviceInItsFrameWithALitScreen) {
    ViewScreenView view(needsOf(model), readyPhone("PHONE-1"));
    view.resize(600, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* picture = view.picture();
    EXPECT_EQ(picture->device().udid.text(), "PHONE-1");
    EXPECT_FALSE(picture->booting());
    // The picture must be framed and fully opaque before its pixels are read; a grab taken during
    // the fade would mix the screen's colour with what lies behind it.
    ASSERT_TRUE(runEventsUntil([&] {
        return picture->state() == SimulatorFramePicture::State::framed && picture->imageOpacity() >= 1;
    }));
    // Centred in the column, the screen's middle lit blue.
    EXPECT_NEAR(picture->geometry().center().x(), view.width() / 2, 1);
    // The screen's rectangle is in the picture's coordinates while the grab covers the whole view,
    // so the middle point is mapped to the view before its pixel is read.
    const auto screen = picture->placement().screen;
    const QColor middle = view.grab().toImage().pixelColor(picture->mapTo(&view, QPoint(static_cast<int>(screen.midX()),
                                                                                     static_cast<int>(screen.midY()))));
    // Grey, black and white have equal red and blue, so an unlit or blank screen fails the margin
    // of 80.
    EXPECT_GT(middle.blue(), middle.red() + 80) << middle.name().toStdString();
}

TEST_F(ViewScreenFixture, ReturnInTheMainWindowStartsTheShownDevicesMirror) {
    // Set before any mirroring starts, so that the session begun by Return runs on a scripted
    // engine.
    model->engineFactory = [](const DeviceRecord& device) { return std::make_shared<ScriptedEngine>(device); };
    model->registry()->store(readyPhone("PHONE-1"));
    model->setAutoMirror(true);
    // Stopped before the window opens and the device is selected; otherwise Auto Mirror could
    // start the mirror and the placeholder would not be there to test.
    model->stopMirroring("PHONE-1");
    auto* main = qobject_cast<MainWindow*>(windows().open("main"));
    ASSERT_TRUE(main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    model->select(std::string("PHONE-1"));
    auto* content = main->content();
    // A device the user stopped keeps the placeholder though Auto Mirror is on.
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::viewScreen; }));
    auto* view = qobject_cast<ViewScreenView*>(content->detail()->current());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->kindLine()->text(), "iOS 27.0");
    // The dash is outside ASCII, so the expected title goes through fromStdString, which decodes
    // UTF-8.
    EXPECT_EQ(main->windowTitle(), QString::fromStdString("Desk iPhone — " + readyPhone("PHONE-1").subtitle()));

    main->activateWindow();
    QTest::keyClick(main, Qt::Key_Return);
    // Read straight after the key, with no events run between: Return must clear the device's
    // stopped mark at once, while the change of route may take some turns of the event loop.
    EXPECT_FALSE(model->stoppedUDIDs().get().count("PHONE-1"));
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::deviceDetail; }));
    EXPECT_TRUE(model->sessions().count("PHONE-1"));
    // The mirror's own toolbar has the toggle, not the window's.
    EXPECT_FALSE(content->showsToolbarToggle());
}

TEST_F(ViewScreenFixture, TheCheckboxIsTheModelsAutoMirrorSetting) {
    // Set explicitly, so the box starts unchecked whatever the setting's default is.
    model->setAutoMirror(false);
    ViewScreenView view(needsOf(model), readyPhone("PHONE-1"));
    auto* box = view.autoMirrorBox();
    EXPECT_EQ(box->text(), "Mirror devices automatically");
    EXPECT_EQ(box->toolTip(), "Auto Mirror, also in Settings › General");
    EXPECT_FALSE(box->isChecked());
    // The click has to reach the model and the stored defaults before it returns, as both are read
    // without waiting. The opposite direction, from model to box, is given time below.
    box->click();
    EXPECT_TRUE(model->autoMirror().get());
    EXPECT_EQ(defaults->boolean("autoMirror"), true);
    // A change made elsewhere (the settings pane) shows here.
    model->setAutoMirror(false);
    ASSERT_TRUE(runEventsUntil([&] { return !box->isChecked(); }));
}
