// The Build tab's run controls over the app model's one build runner, with
// the tests' Gradle project built by its real wrapper: what Build & Run
// offers with and without a device, a build that succeeds (the log opens,
// the app is installed and launched, its identifier remembered and the
// device's apps listed again), one that fails to compile, Stop during a
// build, a launch whose device can't be started, and Build & Run's mark
// while it has the keyboard focus.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "BuildPaneRig.h"
#include "ChildProcess.h"
#include "buildrun/BuildLog.h"
#include "XvfbDisplay.h"
#include "common/FocusRing.h"

namespace tolvane {
namespace {

using testing::BuildPaneRig;
using testing::runEvents;
using testing::runEventsUntil;

bool paneLogHolds(const BuildPane& pane, const std::string& line) {
    const auto& lines = pane.log()->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether the process has ended (gone, or ended and waiting to be reaped).
bool paneProcessEnded(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(BuildPaneRun, WithoutADeviceOrAProjectBuildAndRunDoesNothing) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    rig.addPaths({shop});
    rig.defaults->set("buildAndroidProjectPath", shop.string());
    auto pane = rig.shownPane();
    EXPECT_FALSE(pane->buildButton()->isEnabled());
    EXPECT_EQ(pane->buildButton()->accessibleName().toStdString(), "Build & Run");
    EXPECT_EQ(pane->buildButton()->text().toStdString(), "Build && Run") << "drawn with its ampersand";
    EXPECT_EQ(pane->buildButton()->toolTip().toStdString(), "Select a device to run on");
    EXPECT_EQ(pane->statusText().toStdString(), "Select a device to run on.");
    EXPECT_FALSE(pane->logButton()->isVisible()) << "no log yet, no Show Log";
    pane->buildAndRun();
    QTest::keyClick(pane.get(), Qt::Key_R, Qt::ControlModifier);
    runEvents();
    EXPECT_FALSE(rig.runner->isRunning());
    EXPECT_TRUE(rig.features.empty());

    // A device with no project of its kind chosen: still nothing.
    rig.select(rig.simulator("iPhone 17", SimulatorState::booted));
    EXPECT_EQ(pane->statusText().toStdString(), "Runs on iPhone 17");
    EXPECT_EQ(pane->statusSymbol(), "arrow.right.circle");
    EXPECT_EQ(pane->buildButton()->toolTip().toStdString(), "Build the project and run it on iPhone 17 (Ctrl+R)");
    EXPECT_FALSE(pane->buildButton()->isEnabled());
    pane->buildAndRun();
    EXPECT_FALSE(rig.runner->isRunning());
    EXPECT_TRUE(rig.features.empty());

    const struct {
        double seconds;
        const char* text;
    } durations[] = {{12.9, "Succeeded in 12 s"}, {0.4, "Succeeded in 0 s"}, {61.0, "Succeeded in 61 s"}};
    for (const auto& d : durations) EXPECT_EQ(BuildPane::succeededText(d.seconds).toStdString(), d.text);
}

// The share of the ring's own line (its most opaque pixels, where `ring`
// is drawn over `under`) that `image` shows as drawn; none when the ring
// has no pixels.
double ringShown(const QImage& ring, const QImage& under, const QImage& image) {
    QImage expected = under.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&expected);
        painter.drawImage(0, 0, ring);
    }
    int strongest = 0;
    for (int y = 0; y < ring.height(); ++y)
        for (int x = 0; x < ring.width(); ++x) strongest = std::max(strongest, ring.pixelColor(x, y).alpha());
    int pixels = 0;
    int shown = 0;
    for (int y = 0; y < ring.height(); ++y)
        for (int x = 0; x < ring.width(); ++x) {
            if (strongest == 0 || ring.pixelColor(x, y).alpha() * 5 < strongest * 4) continue;
            ++pixels;
            const QColor want = expected.pixelColor(x, y);
            const QColor got = image.pixelColor(x, y);
            if (std::abs(want.red() - got.red()) + std::abs(want.green() - got.green()) +
                    std::abs(want.blue() - got.blue()) <
                24)
                ++shown;
        }
    return pixels ? double(shown) / pixels : 0.0;
}

// The pane's default button, drawn by the style with the outline it gives a
// focused one, still shows when the keyboard is on it, with the ring the
// other buttons show.
TEST(BuildPaneRun, BuildAndRunLooksDifferentWhileItHasTheKeyboardFocus) {
    BuildPaneRig rig;
    FocusRing::install();  // as the app does
    const auto shop = rig.androidProject();
    rig.addPaths({shop});
    rig.defaults->set("buildAndroidProjectPath", shop.string());
    rig.select(rig.androidPhone());
    auto pane = rig.shownPane();
    QPushButton* build = pane->buildButton();
    ASSERT_TRUE(runEventsUntil([&] { return build->isEnabled(); }));
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));

    // Onto it with the keyboard, from the control after it.
    build->setFocus();
    QTest::keyClick(build, Qt::Key_Tab);
    ASSERT_TRUE(runEventsUntil([&] { return !build->hasFocus() && QApplication::focusWidget(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(runEventsUntil([&] { return build->hasFocus(); }));
    const QImage focused = build->grab().toImage();
    // The ring alone, as the app draws it on any button, where it goes on
    // this one.
    QImage focusedRing(focused.size(), QImage::Format_ARGB32_Premultiplied);
    focusedRing.fill(Qt::transparent);
    {
        QPainter painter(&focusedRing);
        const int inset = FocusRing::defaultFrameInset;
        FocusRing::paint(painter, build, build->rect().adjusted(inset, inset, -inset, -inset));
    }
    QTest::keyClick(build, Qt::Key_Tab);
    ASSERT_TRUE(runEventsUntil([&] { return !build->hasFocus() && QApplication::focusWidget(); }));
    const QImage after = build->grab().toImage();
    focused.save(QString::fromStdString(testing::artifactPath("build-and-run-focused.png").string()));
    after.save(QString::fromStdString(testing::artifactPath("build-and-run-unfocused.png").string()));
    EXPECT_TRUE(focused != after) << "Build & Run looks the same with the focus";
    // Not only a darker frame: the ring every other button shows, drawn
    // whole inside the frame (which it would only darken), and not there
    // without the focus.
    EXPECT_GT(ringShown(focusedRing, after, focused), 0.9);
    EXPECT_LT(ringShown(focusedRing, after, after), 0.5);
}

TEST(BuildPaneRun, ASuccessfulBuildStreamsItsLogInstallsLaunchesAndRemembersTheApp) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    rig.addPaths({shop});
    rig.defaults->set("buildAndroidProjectPath", shop.string());
    const auto phone = rig.androidPhone();
    rig.select(phone);
    auto pane = rig.shownPane();
    ASSERT_TRUE(runEventsUntil([&] { return pane->module() == "app"; }));
    ASSERT_TRUE(runEventsUntil([&] { return pane->installedApps().matchedKey().has_value() && rig.listingCount() == 1; }));
    EXPECT_TRUE(pane->installed().empty());
    ASSERT_TRUE(pane->buildButton()->isEnabled());
    pane->setShowLog(false);
    rig.setApps(phone.udid.text(),
                {testing::paneApp("com.vantorel.tolvane.shop.debug", "Shop", std::nullopt)});

    QTest::keyClick(pane.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(pane->showLog()) << "a build opens the log";
    EXPECT_EQ(rig.features, std::vector<std::string>{"build_and_run"});
    ASSERT_TRUE(
        runEventsUntil([&] { return rig.runner->lastResult().has_value() && !rig.runner->isRunning(); },
                       std::chrono::seconds(60)));
    ASSERT_TRUE(runEventsUntil([&] { return paneLogHolds(*pane, "BUILD SUCCESSFUL in 1s"); }));
    EXPECT_TRUE(paneLogHolds(*pane, "$ ./gradlew :app:assembleDebug"));
    EXPECT_TRUE(pane->log()->isVisible());
    EXPECT_EQ(pane->logButton()->text().toStdString(), "Hide Log");
    ASSERT_TRUE(rig.runner->lastResult()->succeeded) << rig.runner->lastResult()->summary;
    EXPECT_EQ(rig.runner->installed(),
              std::vector<std::string>{(shop / "app/build/outputs/apk/debug/app-debug.apk").string()});
    EXPECT_EQ(rig.runner->launched(), std::vector<std::string>{"com.vantorel.tolvane.shop.debug"});
    EXPECT_EQ(pane->statusText().toStdString().rfind("Succeeded in ", 0), 0u)
        << pane->statusText().toStdString();
    EXPECT_EQ(pane->statusSymbol(), "checkmark.circle.fill");
    EXPECT_FALSE(pane->error());

    // The launched app is the project's now, and the device is asked again.
    ASSERT_TRUE(runEventsUntil([&] { return pane->installed().count(shop.string()) > 0; }));
    EXPECT_EQ(rig.defaults->stringMap("buildAppIDs")->at(shop.string()), "com.vantorel.tolvane.shop.debug");
    EXPECT_GE(rig.listingCount(), 2);
    EXPECT_TRUE(pane->launchButton()->isVisible());
    EXPECT_FALSE(pane->stopButton()->isVisible());

    pane->logButton()->click();
    EXPECT_FALSE(pane->log()->isVisible());
    EXPECT_EQ(pane->logButton()->text().toStdString(), "Show Log");
}

TEST(BuildPaneRun, AFailedCompileShowsBuildFailedWithItsFailureLinesAndRemembersNothing) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    rig.addPaths({shop});
    rig.defaults->set("buildAndroidProjectPath", shop.string());
    // A build type the project doesn't have: its wrapper fails as Gradle does.
    rig.defaults->set("buildConfiguration", "Staging");
    rig.select(rig.androidPhone());
    auto pane = rig.shownPane();
    // The pane's first matching, which may come after the module is read.
    ASSERT_TRUE(runEventsUntil(
        [&] { return pane->module() == "app" && pane->installedApps().matchedKey().has_value() && rig.listingCount() == 1; }));
    const int listed = rig.listingCount();
    pane->buildButton()->click();
    ASSERT_TRUE(
        runEventsUntil([&] { return rig.runner->lastResult().has_value() && !rig.runner->isRunning(); },
                       std::chrono::seconds(60)));
    ASSERT_TRUE(runEventsUntil([&] { return paneLogHolds(*pane, "BUILD FAILED in 0s"); }));
    EXPECT_EQ(pane->statusText().toStdString(), "Build failed");
    EXPECT_EQ(pane->statusSymbol(), "xmark.octagon.fill");
    EXPECT_FALSE(pane->error()) << "a failed compile is no error line";
    // The status line tells of it as a notification, which a screen reader
    // speaks as it shows, once the pane has shown what the build ended with.
    EXPECT_TRUE(runEventsUntil([&] { return pane->failureLabel()->isVisible(); }));
    EXPECT_FALSE(pane->statusLabel()->isVisible());
    const auto* heard = QAccessible::queryAccessibleInterface(pane->failureLabel());
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->role(), QAccessible::Notification);
    EXPECT_EQ(heard->text(QAccessible::Name).toStdString(), "Build failed");
    const auto& lines = pane->log()->lines();
    const auto failure = std::find(lines.begin(), lines.end(), "FAILURE: Build failed with an exception.");
    ASSERT_NE(failure, lines.end());
    const auto row = pane->log()->model()->index(static_cast<int>(failure - lines.begin()), 0);
    EXPECT_TRUE(row.data(Qt::ForegroundRole).isValid()) << "drawn red";
    EXPECT_FALSE(rig.defaults->contains("buildAppIDs"));
    runEvents();
    EXPECT_EQ(rig.listingCount(), listed) << "no new matching after a failed build";

    // Another device, with no project of its kind: the failure and its log
    // were the phone's and are not shown for it.
    const auto other = rig.simulator("iPhone 17", SimulatorState::booted);
    rig.select(other);
    ASSERT_TRUE(runEventsUntil([&] { return pane->selectedDevice() && pane->selectedDevice()->udid == other.udid; }));
    EXPECT_EQ(pane->statusText().toStdString().rfind("Runs on ", 0), 0u) << pane->statusText().toStdString();
    EXPECT_NE(pane->statusText().toStdString().find("iPhone 17"), std::string::npos);
    EXPECT_EQ(pane->statusSymbol(), "arrow.right.circle");
    EXPECT_FALSE(pane->log()->isVisible());
    EXPECT_FALSE(pane->logButton()->isVisible());
    EXPECT_TRUE(runEventsUntil([&] { return pane->statusLabel()->isVisible(); }));
    EXPECT_FALSE(pane->failureLabel()->isVisible());
    // Back on the phone, its failure shows again.
    rig.select(rig.androidPhone());
    ASSERT_TRUE(runEventsUntil([&] { return pane->statusText().toStdString() == "Build failed"; }));
    EXPECT_TRUE(pane->log()->isVisible());
    EXPECT_TRUE(runEventsUntil([&] { return pane->failureLabel()->isVisible(); }));
}

TEST(BuildPaneRun, StopEndsTheRunningBuildAndItsProcess) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    // A wrapper that starts a worker of its own, tells its process and then
    // keeps building, as a build tool's wrapper does.
    testing::writeFile(shop / "gradlew",
                       "#!/bin/sh\nsleep 3601 &\necho '> Task :app:preBuild'\necho $$ > gradle.pid\nsleep 3602\n");
    std::filesystem::permissions(shop / "gradlew", std::filesystem::perms::owner_all);
    rig.addPaths({shop});
    rig.defaults->set("buildAndroidProjectPath", shop.string());
    const auto phone = rig.androidPhone();
    rig.setApps(phone.udid.text(), {testing::paneApp("com.vantorel.tolvane.shop", "Shop", std::nullopt)});
    rig.select(phone);
    auto pane = rig.shownPane();
    ASSERT_TRUE(runEventsUntil([&] { return pane->launchButton()->isVisible(); }));
    EXPECT_FALSE(pane->stopButton()->isVisible());

    pane->buildButton()->click();
    ASSERT_TRUE(runEventsUntil([&] { return paneLogHolds(*pane, "> Task :app:preBuild"); },
                               std::chrono::seconds(60)));
    ASSERT_TRUE(runEventsUntil([&] { return std::filesystem::exists(shop / "gradle.pid"); }));
    const pid_t gradle = std::stoi(testing::readFile(shop / "gradle.pid"));
    EXPECT_GE(testing::processesWorkingIn(shop).size(), 2u) << "the worker never started";
    EXPECT_TRUE(pane->stopButton()->isVisible());
    EXPECT_FALSE(pane->launchButton()->isVisible());
    EXPECT_FALSE(pane->buildButton()->isEnabled());
    EXPECT_EQ(pane->buildButton()->text().toStdString(), "Building…");
    EXPECT_EQ(pane->statusText().toStdString(), rig.runner->phase());
    EXPECT_EQ(pane->stopButton()->toolTip().toStdString(), "Stop the build (an agent's build_and_run too)");

    pane->stopButton()->click();
    ASSERT_TRUE(runEventsUntil([&] { return pane->error().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(pane->error()->toStdString(), "The build was cancelled.");
    EXPECT_TRUE(runEventsUntil([&] { return paneProcessEnded(gradle); }, std::chrono::seconds(30)));
    // Nothing of the build is left working: not the wrapper, not its worker.
    EXPECT_EQ(testing::processesWorkingIn(shop), std::vector<pid_t>{});
    testing::killProcessesWorkingIn(shop);
    EXPECT_FALSE(rig.runner->isRunning());
    EXPECT_FALSE(pane->stopButton()->isVisible());
    EXPECT_TRUE(pane->launchButton()->isVisible());
    EXPECT_TRUE(pane->buildButton()->isEnabled());
    EXPECT_TRUE(rig.runner->launched().empty());
}

TEST(BuildPaneRun, ABuildOrLaunchWhoseSimulatorCannotStartLeavesOnlyTheErrorLine) {
    BuildPaneRig rig;
    const auto notes = rig.xcodeProject("Notes");
    rig.addPaths({notes});
    rig.defaults->set("buildProjectPath", notes.string());
    const auto simulator = rig.simulator("iPhone 17", SimulatorState::shutdown);
    rig.select(simulator);
    // No simulator tool answers here.
    testing::ScopedEnv tool("TOLVANE_XCRUN", (rig.dir / "no-xcrun").string());
    auto pane = rig.shownPane();
    pane->launchInstalled(testing::paneApp("com.example.notes", "Notes", "1.0"));
    EXPECT_TRUE(pane->launching());
    EXPECT_EQ(pane->statusText().toStdString(), "Launching…");
    EXPECT_FALSE(pane->launchButton()->isEnabled());
    ASSERT_TRUE(runEventsUntil([&] { return !pane->launching(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(pane->error());
    EXPECT_FALSE(pane->error()->isEmpty());
    EXPECT_FALSE(pane->note());
    EXPECT_TRUE(pane->errorLabel()->isVisible());
    EXPECT_TRUE(rig.features.empty()) << "no launch was tried";

    // A build on it: the start fails, and nothing is built.
    ASSERT_TRUE(pane->buildButton()->isEnabled());
    const auto failed = *pane->error();
    pane->buildButton()->click();
    EXPECT_FALSE(pane->error()) << "a build clears the former error";
    ASSERT_TRUE(runEventsUntil([&] { return pane->error().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*pane->error(), failed);
    EXPECT_FALSE(rig.runner->lastResult());
    EXPECT_TRUE(rig.runner->log().empty());
    EXPECT_EQ(rig.features, std::vector<std::string>{"build_and_run"});
}

}  // namespace
}  // namespace tolvane
