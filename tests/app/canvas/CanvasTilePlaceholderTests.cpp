// The card of a canvas tile without a mirror, over a real app model: what
// it says and offers for each state of its device, that it changes by
// itself as the model does, that its actions work the model, and that its
// menu takes the device off the canvas.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <functional>
#include <memory>

#include "CanvasRig.h"
#include "XvfbDisplay.h"
#include "common/OutsideText.h"
#include "canvas/CanvasTilePlaceholder.h"
#include "canvas/CanvasTileView.h"
#include "canvas/DeviceCanvasView.h"
#include "devices/SimulatorTypes.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The state can be passed in, so the same record also serves the booting row of the table; only
// the default is a simulator that is off.
DeviceRecord shutDownSimulator(const std::string& udid, SimulatorState state = SimulatorState::shutdown) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(udid);
    info.name = "Test iPhone";
    info.state = state;
    info.osVersion = "27.0";
    info.productFamily = "iPhone";
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    return DeviceRecord(info);
}

// The emulator's own state is already booted, yet the card is expected to say it is still
// starting. The record takes its udid from the emulator, so a test reads it back from the record
// instead of assuming the name passed in here.
DeviceRecord bootingEmulator(const std::string& avd) {
    AndroidEmulator emulator(avd, std::string("Pixel 9"), std::string("pixel_9"), 36, std::nullopt, 1080, 2424, 420,
                             std::nullopt, AndroidEmulator::State::booted, std::nullopt);
    return DeviceRecord(emulator);
}

// Only the USB id is cleared. Name, udid and the rest stay as canvasPhone makes them, so this
// record can be stored over a ready phone of the same udid to stand for pulling its cable.
DeviceRecord unplugged(const std::string& udid) {
    DeviceRecord record = canvasPhone(udid, "Desk iPhone");
    record.usbDeviceID.reset();
    return record;
}

// Writes through the record's probe, so it relies on canvasPhone having filled one in.
DeviceRecord locked(const std::string& udid) {
    DeviceRecord record = canvasPhone(udid, "Desk iPhone");
    record.probe->locked = true;
    return record;
}

// Cards and views are locals of a test's body and are gone before TearDown. The events they left
// behind are run while the rig still exists, and only then is it released.
struct CanvasTilePlaceholderFixture : ::testing::Test {
    std::unique_ptr<CanvasRig> rig;
    void SetUp() override { rig = std::make_unique<CanvasRig>(); }
    void TearDown() override {
        runEvents();
        rig.reset();
    }
};

}  // namespace

TEST_F(CanvasTilePlaceholderFixture, ItSaysWhyThereIsNoPictureAndOffersWhatBringsItBack) {
    // An empty title means that the expected text is the issue's own label, worked out from the
    // record in the loop. No action means that the button must be hidden, and an empty prepare is
    // skipped.
    struct Case {
        const char* what;
        std::optional<DeviceRecord> record;
        std::function<void(AppModel&)> prepare;
        QString title;
        std::optional<QString> action;
        bool progress;
    };
    const QString ellipsis(QChar(0x2026));
    // Some rows also fix which state wins. The phone in its own window is unplugged too, yet must
    // not read "Not connected"; the simulator being started is still recorded as shut down, yet
    // must not offer "Start".
    const std::vector<Case> cases = {
        {"unlisted", std::nullopt, {}, "Not connected", std::nullopt, false},
        {"in its own window", unplugged("U-1"), [](AppModel& m) { m.setDetached("U-1", true); },
         "In its own window", QString("Show Window"), false},
        {"mirror stopped", canvasPhone("U-1", "Desk iPhone"), [](AppModel& m) { m.stopMirroring("U-1"); },
         "Mirroring stopped", QString("View Screen"), false},
        {"unplugged", unplugged("U-1"), {}, "Not connected", QString("Reconnect"), false},
        {"locked", locked("U-1"), {}, {}, QString("Show Details"), false},
        {"ready, no mirror yet", canvasPhone("U-1", "Desk iPhone"), {}, "Connecting" + ellipsis, std::nullopt, true},
        {"shut-down simulator", shutDownSimulator("U-1"), {}, "Shut down", QString("Start"), false},
        {"simulator being started", shutDownSimulator("U-1"),
         [](AppModel& m) { m.setSimulatorStarting("U-1", true); }, "Starting" + ellipsis, std::nullopt, true},
        {"booting simulator", shutDownSimulator("U-1", SimulatorState::booting), {}, "Starting" + ellipsis,
         std::nullopt, true},
        {"booted emulator adb doesn't list yet", bootingEmulator("Pixel_9"), {}, "Starting" + ellipsis,
         std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Nearly every row uses U-1, so each gets a fresh rig; otherwise a detached or stopped
        // mark from one row would colour the next. The previous row's card went at the end of its
        // pass, before its rig is replaced here.
        rig = std::make_unique<CanvasRig>();
        const std::string udid = c.record ? c.record->udid.text() : "U-1";
        if (c.record) rig->model->registry()->store(*c.record);
        // The model is put into its state before the card exists, so this test covers what a new
        // card reads at the start. Following later changes is tested further down.
        if (c.prepare) c.prepare(*rig->model);
        CanvasTilePlaceholder card(rig->model, udid);
        card.resize(200, 300);
        card.show();
        runEvents();
        if (c.title.isEmpty()) {
            // An issue's own short label.
            const auto issue = rig->model->issue(*c.record);
            ASSERT_TRUE(issue);
            EXPECT_EQ(card.titleLabel()->text(), QString::fromStdString(issue->label(*c.record).localized));
        } else {
            EXPECT_EQ(card.titleLabel()->text(), c.title);
        }
        // A child widget counts as visible only when its parent is shown too, hence the show()
        // above.
        EXPECT_EQ(card.actionButton()->isVisible(), c.action.has_value());
        if (c.action) {
            EXPECT_EQ(card.actionButton()->text(), *c.action);
        }
        EXPECT_EQ(card.progress()->isVisible(), c.progress);
        const auto content = card.content(rig->model->registry()->device(udid));
        // A button with a title but nothing to run, or an action with no button to start it, would
        // fail here.
        EXPECT_EQ(content.actionTitle.has_value(), bool(content.action));
    }
}

// A title longer than the card has room for (an OS version as a phone
// reports it) wraps onto at most four lines, the fourth cut with "…"; the
// whole of it is the tooltip and what a screen reader hears. A title that
// fits is shown whole, with no tooltip.
TEST_F(CanvasTilePlaceholderFixture, ItsTitleTakesAtMostFourLinesAndTheRestIsAHoverAway) {
    DeviceRecord old = canvasPhone("U-1", "Desk iPhone");
    old.osVersion = "18.7 (build 22H124 beta, seed 3, carrier profile 61.0, baseband 4.02.01, bootloader "
                    "iBoot-11881.140.96, radio firmware 2.10.03, region LL/A, model MQ9T3)";
    rig->model->registry()->store(old);
    CanvasTilePlaceholder card(rig->model, "U-1");
    card.resize(150, 320);
    card.show();
    runEvents();
    const auto issue = rig->model->issue(old);
    ASSERT_TRUE(issue);
    const QString whole = QString::fromStdString(issue->label(OutsideText::named(old)).localized);
    auto* title = card.titleLabel();
    // Guards the test itself: text wider than five title widths cannot fit on four lines in
    // whatever font the machine has, so the title has to be cut.
    ASSERT_GT(title->fontMetrics().horizontalAdvance(whole), 5 * title->width());
    EXPECT_TRUE(title->isCut());
    // The label's text holds its line breaks itself, which lets each line be measured against the
    // width on its own.
    const QStringList lines = title->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), CanvasTilePlaceholder::titleLineLimit);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    for (const auto& line : lines) EXPECT_LE(title->fontMetrics().horizontalAdvance(line), title->width());
    EXPECT_LE(title->height(), CanvasTilePlaceholder::titleLineLimit * title->fontMetrics().lineSpacing() + 2);
    EXPECT_EQ(title->toolTip(), whole);
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(title);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text(QAccessible::Name), whole);
    // The button still shows under the cut title, inside the card.
    EXPECT_TRUE(card.actionButton()->isVisible());
    EXPECT_TRUE(card.rect().contains(card.actionButton()->geometry()));
    card.grab().save(QString::fromStdString(artifactPath("placeholder-long-title.png").string()));

    // Short again: whole, and no tooltip.
    rig->model->registry()->store(unplugged("U-1"));
    ASSERT_TRUE(runEventsUntil([&] { return title->text() == "Not connected"; }));
    EXPECT_FALSE(title->isCut());
    EXPECT_TRUE(title->toolTip().isEmpty());
}

TEST_F(CanvasTilePlaceholderFixture, ItsActionsWorkTheModelAndItFollowsTheModelByItself) {
    rig->model->registry()->store(canvasPhone("U-1", "Desk iPhone"));
    rig->model->stopMirroring("U-1");
    std::vector<std::pair<QString, QString>> opened;
    CanvasTilePlaceholder card(rig->model, "U-1");
    // The list is declared before the card, so it outlives the callback that refers to it.
    card.openWindow = [&](const QString& identifier, const QString& value) { opened.emplace_back(identifier, value); };
    card.resize(200, 300);
    card.show();
    runEvents();
    ASSERT_EQ(card.actionButton()->text(), "View Screen");
    QTest::mouseClick(card.actionButton(), Qt::LeftButton);
    EXPECT_FALSE(rig->model->stoppedUDIDs().get().count("U-1"));

    // Shown in its own window: the card says so as the model changes, and
    // its button asks for that window.
    rig->model->setDetached("U-1", true);
    // The click has to wait for this: until the card has caught up, its button does not yet stand
    // for the window.
    ASSERT_TRUE(runEventsUntil([&] { return card.titleLabel()->text() == "In its own window"; }));
    QTest::mouseClick(card.actionButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(QStringLiteral("device"), QStringLiteral("U-1")));
    rig->model->setDetached("U-1", false);

    // A locked phone: "Show Details" leaves the canvas for the device.
    rig->model->setShowsCanvas(true);
    rig->model->registry()->store(locked("U-1"));
    ASSERT_TRUE(runEventsUntil([&] { return card.actionButton()->text() == "Show Details"; }));
    QTest::mouseClick(card.actionButton(), Qt::LeftButton);
    // The canvas was switched on just above and nothing was selected in this test, so both results
    // come from the click.
    EXPECT_FALSE(rig->model->showsCanvas().get());
    EXPECT_EQ(rig->model->selectedUDID().get(), std::optional<std::string>("U-1"));
}

TEST_F(CanvasTilePlaceholderFixture, AClickSelectsItsTileAndItsMenuTakesTheDeviceOffTheCanvas) {
    rig->place("U-1", "Desk iPhone", {0, 0}, false);
    // The second device shows at the end that only the chosen tile goes.
    rig->place("U-2", "Lab iPhone", {300, 0}, false);
    DeviceCanvasView view(rig->model);
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    runEvents();
    auto* card = view.tile("U-1")->placeholder();
    ASSERT_TRUE(card);
    // Pressed 10 points from the left edge, to reach the card itself and not its button.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(10, card->height() / 2));
    EXPECT_EQ(rig->model->selectedUDID().get(), std::optional<std::string>("U-1"));

    // The menu's one entry, chosen as soon as it shows.
    QString entry;
    // The entry is checked straight after sendEvent, so the menu has to be answered while that
    // call is still running. A timer does it from within the menu's event handling.
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // No popup yet, or one without entries: the timer tries again 10 ms later.
        if (!menu || menu->actions().isEmpty()) return;
        // Stopped before the entry is triggered, so that a further timeout cannot choose it twice.
        chooser.stop();
        entry = menu->actions().first()->text();
        menu->actions().first()->trigger();
        // Triggering an action from code does not close its menu, so it is closed here to let the
        // call that opened it return.
        menu->close();
    });
    chooser.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), card->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(card, &event);
    EXPECT_EQ(entry, "Remove from Canvas");
    EXPECT_FALSE(rig->canvas()->contains("U-1"));
    // The canvas drops the device at once, but the view removes its tile only as events run. The
    // card belongs to that tile and must not be used from here on.
    ASSERT_TRUE(runEventsUntil([&] { return view.tile("U-1") == nullptr; }));
    EXPECT_TRUE(view.tile("U-2"));
}
