// The connection guide as a window shows it, on Qt's offscreen platform and
// on a clock of the test's own: the texts and the platform choice of the
// waiting scene, the scene that follows a stage a moment later, the
// checklist's steps, buttons and the note of a real reveal request, the
// frames that run while the window is active and stop when it is not, the
// whole scene easing to each phase's size, the going block fading out
// before it leaves, and the drawing left out of what assistive technology
// reads.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <set>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "QtTestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/SharedMembers.h"
#include "guide/ConnectionGuideView.h"
#include "guide/DeveloperModeChecklist.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A phone on USB with everything filled in but its identity, which tests vary when they need a
// second device or one that can't be reached.
DeviceRecord guidePhone(const std::string& udid = "00008120-0001", const std::string& name = "Ada's iPhone") {
    DeviceRecord record(udid, name);
    record.productType = "iPhone18,3";
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    record.usbDeviceID = 3;
    return record;
}

// Gives each test a hand-driven clock, settings held in memory and a model. Time stands still
// unless pass() moves it, so waits and fades can be checked at exact moments. The host is declared
// after the model and so is destroyed before it, taking the guide along.
struct GuideViewFixture : ::testing::Test {
    double now = 1000;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;

    void SetUp() override {
        qtApplication();
        // The clock function captures the fixture, so TearDown has to replace it before the
        // fixture is gone.
        Motion::setClock([this] { return now; });
        model = windowTestModel(defaults);
    }
    void TearDown() override {
        Motion::setClock({});
        // The motion setting is global and some tests finish with it on; left that way it would
        // change the timing of the tests that follow.
        Motion::setReduceMotion(false);
    }
    // Moves the clock on and lets the guide run what fell due.
    void pass(ConnectionGuideView& guide, double seconds) {
        // The clock moves before the tick, so the tick sees the new time. A pass is one jump with
        // one tick, however long it is, not a run of small frames.
        now += seconds;
        guide.tick();
    }
    // The guide inside a window of its own, as the main window's detail holds it.
    std::unique_ptr<QWidget> host;
    // The returned guide belongs to the host. Another call replaces the host and destroys the
    // earlier guide, so a pointer from a previous call must not be used again.
    ConnectionGuideView* shownGuide(const ConnectionStage& stage) {
        host = std::make_unique<QWidget>();
        auto* guide = new ConnectionGuideView(
            model->defaults(), shareService(model, &AppModel::connectionGuide),
            [model = model](const std::string& udid) { model->reconnect(udid); }, stage, host.get());
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(guide);
        // The size matters to the scale tests: at 900 by 700 the scene has room to be drawn at
        // 1.3.
        host->resize(900, 700);
        host->show();
        host->activateWindow();
        // Activation arrives through the event loop, and the guide's looping frames depend on an
        // active window, so the guide is handed out only after waiting for it.
        runEventsUntil([&] { return guide->isActiveWindow(); }, std::chrono::seconds(60));
        return guide;
    }
};

}  // namespace

TEST_F(GuideViewFixture, WaitingShowsTheRememberedPlatformAndStoresANewChoice) {
    // An empty stage is the waiting one, with no device to name.
    auto guide = shownGuide({});
    EXPECT_EQ(guide->title()->text(), "Connect a device");
    EXPECT_TRUE(guide->picker()->isVisible());
    EXPECT_TRUE(guide->appleChoice()->isChecked());
    EXPECT_TRUE(guide->subtitle()->text().startsWith("Plug in an iPhone or iPad"));
    EXPECT_EQ(guide->window()->windowTitle(), "Tolvane");
    EXPECT_EQ(guide->illustration()->inputs().label, "iPhone or iPad");
    EXPECT_FALSE(guide->checklist()->isVisible());

    guide->androidChoice()->click();
    // The click writes the choice straight to the defaults, and the texts and the drawing follow
    // without any time passing on the test's clock.
    EXPECT_EQ(defaults->string("connectionGuidePlatform"), "android");
    EXPECT_TRUE(guide->subtitle()->text().startsWith("Turn on USB debugging"));
    EXPECT_TRUE(guide->illustration()->inputs().isAndroid);
    EXPECT_EQ(guide->illustration()->inputs().label, "Android phone");

    // A new guide takes up the stored choice.
    ConnectionGuideView again(model->defaults(), shareService(model, &AppModel::connectionGuide),
                              [model = model](const std::string& udid) { model->reconnect(udid); }, {});
    // The second guide shares only the defaults with the first, so the choice can have reached it
    // only by being stored.
    EXPECT_EQ(again.platform(), Guide::Platform::android);
    EXPECT_TRUE(again.androidChoice()->isChecked());
}

TEST_F(GuideViewFixture, TheTitleFollowsAtOnceAndTheSceneAMomentLater) {
    auto guide = shownGuide({});
    const auto phone = guidePhone();
    guide->setStage({ConnectionStage::Connecting{phone}});
    EXPECT_EQ(guide->title()->text(), QString::fromUtf8("Connecting to Ada's iPhone…"));
    EXPECT_FALSE(guide->picker()->isVisible());
    // The title, picker and window title have already changed, but the drawing still shows the old
    // phase. Out of waiting, the scene follows only after a short delay, which the 0.25 s below
    // covers.
    EXPECT_EQ(guide->illustration()->inputs().shown, Guide::Phase::waiting);
    EXPECT_EQ(guide->window()->windowTitle(), QString::fromStdString("Ada's iPhone — " + phone.subtitle()));
    pass(*guide, 0.25);
    EXPECT_EQ(guide->illustration()->inputs().shown, Guide::Phase::connecting);
    EXPECT_EQ(guide->state().plugs(), 1);

    // Into the walkthrough: the checklist replaces the texts, which fade out first.
    guide->setStage({ConnectionStage::DeveloperMode{phone, false}});
    EXPECT_TRUE(guide->checklist()->isVisible());
    EXPECT_TRUE(guide->textBlock()->isVisible());
    // Longer than the 0.15 s fade of the texts, so the block has really left and is not merely
    // transparent. Until then both blocks are visible together.
    pass(*guide, 0.2);
    EXPECT_FALSE(guide->textBlock()->isVisible());
    EXPECT_EQ(guide->checklist()->row(0)->state(), ChecklistRow::StepState::current);
    EXPECT_EQ(guide->checklist()->lead()->text(),
              "Ada's iPhone needs it before this computer can mirror and control it.");
    EXPECT_EQ(guide->checklist()->waitingLine()->text(), QString::fromUtf8("Waiting for Ada's iPhone…"));
    EXPECT_TRUE(guide->checklist()->revealButton()->isVisibleTo(guide));
    // With the 0.2 s before it this makes 2.8 s in the walkthrough, enough for the first step to
    // give way to the second.
    pass(*guide, 2.6);
    EXPECT_EQ(guide->state().step(), 1);
    EXPECT_EQ(guide->checklist()->row(0)->state(), ChecklistRow::StepState::done);
    EXPECT_EQ(guide->checklist()->row(1)->state(), ChecklistRow::StepState::current);

    // Restarting: no device to act on, the last step pinned.
    DeveloperModeWalkthrough::Device away;
    // Restarting carries the walkthrough's own device value instead of a DeviceRecord, as the
    // phone is away; identity, name and connection are what is filled in here.
    away.udid = phone.udid;
    away.name = phone.name;
    away.isUSB = true;
    guide->setStage({ConnectionStage::Restarting{away}});
    // The rows count from 0, so step 3 is the fourth and last. The stage sets it directly, with no
    // time passing from step 1.
    EXPECT_EQ(guide->state().step(), 3);
    EXPECT_FALSE(guide->checklist()->revealButton()->isVisibleTo(guide));
    EXPECT_EQ(guide->checklist()->waitingLine()->text(),
              QString::fromUtf8("Waiting for Ada's iPhone to restart…"));
    EXPECT_EQ(guide->illustration()->inputs().glyph.kind, Guide::Glyph::Kind::restarting);
}

TEST_F(GuideViewFixture, ARevealRequestShowsItsOutcomeForItsOwnDevice) {
    // No such device answers: the request's error is the note.
    const auto phone = guidePhone("00008120-NOWHERE");
    auto guide = shownGuide({ConnectionStage::DeveloperMode{phone, false}});
    pass(*guide, 0.25);
    auto* checklist = guide->checklist();
    checklist->revealButton()->click();
    // The button changes within the click itself, before any events run, and stays disabled while
    // the request is under way. Reconnecting remains possible meanwhile.
    EXPECT_EQ(checklist->revealButton()->text(), QString::fromUtf8("Showing…"));
    EXPECT_FALSE(checklist->revealButton()->isEnabled());
    EXPECT_TRUE(checklist->reconnectButton()->isEnabled());
    // The request runs in real time, not on the test's clock, so the test turns the event loop
    // until the state no longer names a device being revealed.
    ASSERT_TRUE(runEventsUntil([&] { return !guide->state().revealingUDID; }, std::chrono::seconds(60)));
    EXPECT_EQ(checklist->revealButton()->text(), "Show Developer Mode in Settings");
    EXPECT_TRUE(checklist->note()->isVisibleTo(guide));
    EXPECT_FALSE(checklist->note()->text().isEmpty());
    // Notes are kept by device identifier. That is why the note disappears for the other device
    // below and comes back with the first one, without a new request.
    EXPECT_EQ(checklist->note()->text().toStdString(), guide->state().revealNotes.at(phone.udid.text()));

    // Another device's checklist has no note of its own.
    guide->setStage({ConnectionStage::DeveloperMode{guidePhone("00008120-OTHER", "Bo's iPhone"), false}});
    EXPECT_FALSE(checklist->note()->isVisibleTo(guide));
    guide->setStage({ConnectionStage::DeveloperMode{phone, false}});
    EXPECT_TRUE(checklist->note()->isVisibleTo(guide));
}

TEST_F(GuideViewFixture, FramesRunWhileActiveAndStopWhenTheWindowIsNot) {
    auto guide = shownGuide({});
    ASSERT_TRUE(guide->isActiveWindow());
    EXPECT_TRUE(guide->state().loopsRun());
    EXPECT_TRUE(guide->animating());
    const int before = guide->illustration()->frames();
    // Frames are driven by the event loop, so they go on although the test's clock stands still.
    // Three more than before show a running loop and not a single repaint.
    ASSERT_TRUE(runEventsUntil([&] { return guide->illustration()->frames() > before + 2; }));

    // Another window comes to the front: the guide inside the first hears it.
    QWidget other;
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(runEventsUntil([&] { return other.isActiveWindow(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(runEventsUntil([&] { return !guide->state().loopsRun(); }));
    // Stopping the loops doesn't cut short a movement already begun; the extra second lets
    // anything still easing come to rest before the checks for stillness.
    pass(*guide, 1);
    EXPECT_FALSE(guide->illustration()->animating(now));
    EXPECT_FALSE(guide->checklist()->animating(now));
    EXPECT_FALSE(guide->animating());

    // Back in front: another minute, then still.
    host->activateWindow();
    ASSERT_TRUE(runEventsUntil([&] { return guide->state().loopsRun(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(guide->animating());
    // Coming back to the front starts a fresh minute. The clock stood at 1001 on the return, so
    // this pass lands on 1061, exactly where the loops must have ended.
    pass(*guide, 60);
    EXPECT_FALSE(guide->state().loopsRun());
    pass(*guide, 1);
    EXPECT_FALSE(guide->animating());
}

TEST_F(GuideViewFixture, TheChecklistComesInAfterThePhoneOrAtOnceWithLessMotion) {
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "less motion" : "motion");
        Motion::setReduceMotion(reduce);
        auto guide = shownGuide({});
        guide->setStage({ConnectionStage::DeveloperMode{guidePhone(), false}});
        // With motion the phase changes a moment after the stage; with less motion it changes at
        // once, so no time may pass before the checks of the starting values.
        if (!reduce) pass(*guide, 0.25);
        ASSERT_TRUE(guide->checklist()->isVisible());
        EXPECT_EQ(guide->checklistOpacity(), 0);
        EXPECT_EQ(guide->checklistDrop(), 0);
        pass(*guide, reduce ? 0.2 : 0.5);
        // One line checks both modes: half a second after the phase changed the checklist is still
        // fully transparent with motion, while with less motion 0.2 s is enough for it to have
        // begun to appear.
        EXPECT_EQ(guide->checklistOpacity() > 0, reduce);
        pass(*guide, 0.5);
        EXPECT_EQ(guide->checklistOpacity(), 1);
        // The drop ends at 10 in both modes, so less motion changes how the checklist arrives but
        // not where it rests.
        EXPECT_EQ(guide->checklistDrop(), 10);
    }
}

TEST_F(GuideViewFixture, TheWholeSceneEasesToTheNewPhaseOrChangesAtOnceWithLessMotion) {
    // 900 × 700 points: outside the walkthrough the scene is drawn at 1.3,
    // in it at 1.
    const auto phone = guidePhone();
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "less motion" : "motion");
        Motion::setReduceMotion(reduce);
        auto guide = shownGuide({});
        ASSERT_DOUBLE_EQ(guide->sceneScale(), 1.3);
        // Kept to check that the drawing returns to exactly this height after the trip through the
        // walkthrough.
        const int wide = guide->illustration()->height();
        guide->setStage({ConnectionStage::DeveloperMode{phone, false}});
        if (reduce) {
            // The scene takes the walkthrough's size with the phase.
            EXPECT_EQ(guide->state().shown(), Guide::Phase::guide);
            EXPECT_DOUBLE_EQ(guide->sceneScale(), 1);
        } else {
            pass(*guide, 0.25);
            ASSERT_EQ(guide->state().shown(), Guide::Phase::guide);
            // Into the walkthrough the scene waits 0.45 s, then eases over 0.5 s.
            EXPECT_DOUBLE_EQ(guide->sceneScale(), 1.3);
            // The target changes with the phase, while the drawn scale waits. The guide must count
            // as animating during that wait, although nothing moves yet.
            EXPECT_DOUBLE_EQ(guide->sceneScaleTarget(), 1);
            EXPECT_TRUE(guide->animating());
            pass(*guide, 0.4);
            EXPECT_DOUBLE_EQ(guide->sceneScale(), 1.3);
            // Now 0.7 s after the phase change: 0.45 s of waiting and 0.25 s of easing, half of
            // the 0.5 s, so the scale lies strictly between both ends.
            pass(*guide, 0.3);
            EXPECT_GT(guide->sceneScale(), 1);
            EXPECT_LT(guide->sceneScale(), 1.3);
            EXPECT_LT(guide->illustration()->height(), wide);
            // The checklist's width and arrow position follow the scale too. Both are still above
            // their resting values of 370 and 45 while the scene is larger than 1.
            EXPECT_GT(guide->checklist()->width(), 370);
            EXPECT_GT(guide->checklist()->content().arrowX, 45);
            // This brings the total to 1 s, past the 0.95 s at which the easing ends, so exact
            // values can be compared.
            pass(*guide, 0.3);
        }
        EXPECT_DOUBLE_EQ(guide->sceneScale(), 1);
        EXPECT_EQ(guide->checklist()->width(), 370);
        EXPECT_DOUBLE_EQ(guide->checklist()->content().arrowX, 45);

        // Out of the walkthrough it eases back at once, without a wait.
        guide->setStage({ConnectionStage::Ready{phone}});
        ASSERT_EQ(guide->state().shown(), Guide::Phase::ready);
        if (!reduce) {
            // No time has passed since the stage changed, so the easing stands at its start. After
            // 0.25 s it is already moving, where the way in would still have been waiting.
            EXPECT_DOUBLE_EQ(guide->sceneScale(), 1);
            pass(*guide, 0.25);
            EXPECT_GT(guide->sceneScale(), 1);
            EXPECT_LT(guide->sceneScale(), 1.3);
            // 0.55 s in all, just past the 0.5 s the easing takes.
            pass(*guide, 0.3);
        }
        EXPECT_DOUBLE_EQ(guide->sceneScale(), 1.3);
        EXPECT_EQ(guide->illustration()->height(), wide);
    }
}

TEST_F(GuideViewFixture, TheGoingBlockFadesOutBeforeItLeaves) {
    // Less motion drops the waits and the slide, not the fades.
    const auto phone = guidePhone();
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "less motion" : "motion");
        Motion::setReduceMotion(reduce);
        auto guide = shownGuide({});
        guide->setStage({ConnectionStage::DeveloperMode{phone, false}});
        if (!reduce) pass(*guide, 0.25);
        ASSERT_EQ(guide->state().shown(), Guide::Phase::guide);
        // The texts fade out over 0.15 s, and only then leave.
        EXPECT_TRUE(guide->textBlock()->isVisible());
        EXPECT_EQ(guide->textOpacity(), 1);
        // 0.1 s into a fade of 0.15 s, so partly transparent and still in place. The next 0.06 s
        // makes 0.16 s, just past the end.
        pass(*guide, 0.1);
        EXPECT_TRUE(guide->textBlock()->isVisible());
        EXPECT_GT(guide->textOpacity(), 0);
        EXPECT_LT(guide->textOpacity(), 1);
        EXPECT_TRUE(guide->animating());
        pass(*guide, 0.06);
        EXPECT_FALSE(guide->textBlock()->isVisible());
        EXPECT_EQ(guide->textOpacity(), 0);
        // Lets the checklist come in fully, so that the fade out below starts from an opacity of
        // 1.
        pass(*guide, 1);
        ASSERT_EQ(guide->checklistOpacity(), 1);

        // The checklist goes the same way when the phase moves on.
        guide->setStage({ConnectionStage::Connecting{phone}});
        ASSERT_EQ(guide->state().shown(), Guide::Phase::connecting);
        EXPECT_TRUE(guide->textBlock()->isVisible());
        // The text block takes its place at once but stays transparent until the checklist has
        // left, so the two never show through each other on the way back.
        EXPECT_EQ(guide->textOpacity(), 0);
        pass(*guide, 0.1);
        EXPECT_TRUE(guide->checklist()->isVisible());
        EXPECT_GT(guide->checklistOpacity(), 0);
        EXPECT_LT(guide->checklistOpacity(), 1);
        pass(*guide, 0.06);
        EXPECT_FALSE(guide->checklist()->isVisible());
        EXPECT_EQ(guide->checklistOpacity(), 0);
        // The texts come in once the checklist has gone.
        EXPECT_EQ(guide->textOpacity(), 0);
        pass(*guide, 0.5);
        EXPECT_EQ(guide->textOpacity(), 1);

        // The walkthrough for a moment only: the texts stay on, the checklist
        // that never came in goes.
        guide->setStage({ConnectionStage::DeveloperMode{phone, false}});
        // Shorter than the 0.15 s fade, so the texts have not left when the stage turns back. The
        // checks below guard against the interrupted fade still hiding them later.
        pass(*guide, 0.05);
        guide->setStage({ConnectionStage::Connecting{phone}});
        EXPECT_TRUE(guide->textBlock()->isVisible());
        pass(*guide, 0.2);
        EXPECT_TRUE(guide->textBlock()->isVisible());
        EXPECT_FALSE(guide->checklist()->isVisible());
    }
}

namespace {

// Every object assistive technology reaches from `root` through the
// accessible tree.
std::set<QObject*> accessibleObjects(QObject* root) {
    // Serves as both the result and the record of visits: an object that is already in it is not
    // expanded again, so the walk ends even if the tree leads back to itself.
    std::set<QObject*> reached;
    std::vector<QAccessibleInterface*> open{QAccessible::queryAccessibleInterface(root)};
    while (!open.empty()) {
        auto* element = open.back();
        open.pop_back();
        // Either query may yield null, so that is tested before the object is asked for.
        if (!element || !reached.insert(element->object()).second) continue;
        for (int i = 0; i < element->childCount(); ++i) open.push_back(element->child(i));
    }
    return reached;
}

}  // namespace

TEST_F(GuideViewFixture, TheDrawingIsLeftOutOfTheAccessibleTreeAndTheTextsAreNot) {
    auto guide = shownGuide({});
    auto reached = accessibleObjects(host.get());
    EXPECT_TRUE(reached.count(guide->title()));
    EXPECT_TRUE(reached.count(guide->subtitle()));
    EXPECT_TRUE(reached.count(guide->androidChoice()));
    EXPECT_FALSE(reached.count(guide->illustration()));
    // Nor is it found by pointing at it.
    auto* scene = QAccessible::queryAccessibleInterface(guide->illustration()->parentWidget());
    ASSERT_TRUE(scene);
    // Accessible hit testing works in screen coordinates, so the centre of the drawing has to be
    // mapped to them first.
    const QPoint middle = guide->illustration()->mapToGlobal(guide->illustration()->rect().center());
    auto* pointed = scene->childAt(middle.x(), middle.y());
    // Finding nothing at that point is fine as well; only the drawing itself must not be returned.
    EXPECT_TRUE(!pointed || pointed->object() != guide->illustration());
    EXPECT_EQ(scene->indexOfChild(QAccessible::queryAccessibleInterface(guide->illustration())), -1);

    // The walkthrough's texts and buttons are there to be read and pressed.
    guide->setStage({ConnectionStage::DeveloperMode{guidePhone(), false}});
    pass(*guide, 0.25);
    // A separate pass, because the checklist's entry is timed from the phase change, which the
    // first pass brings about.
    pass(*guide, 1);
    // The set is a snapshot of the tree, so it has to be gathered again after the scene has
    // changed.
    reached = accessibleObjects(host.get());
    EXPECT_TRUE(reached.count(guide->checklist()->lead()));
    EXPECT_TRUE(reached.count(guide->checklist()->revealButton()));
    EXPECT_TRUE(reached.count(guide->checklist()->reconnectButton()));
    EXPECT_FALSE(reached.count(guide->illustration()));
}

TEST_F(GuideViewFixture, HoveringTheChecklistHoldsTheStep) {
    const auto phone = guidePhone();
    auto guide = shownGuide({ConnectionStage::DeveloperMode{phone, false}});
    pass(*guide, 0.25);
    pass(*guide, 2.8);
    EXPECT_EQ(guide->state().step(), 1);
    guide->checklist()->hovered(true);
    // Far longer than a step lasts, so without the hold the walkthrough would have moved on.
    pass(*guide, 10);
    EXPECT_EQ(guide->state().step(), 1);
    guide->checklist()->hovered(false);
    // The ten seconds under the pointer don't count as time spent: the step doesn't jump when the
    // hover ends, but changes between 2.1 and 2.2 s later.
    pass(*guide, 2.1);
    EXPECT_EQ(guide->state().step(), 1);
    pass(*guide, 0.1);
    EXPECT_EQ(guide->state().step(), 2);
}

TEST(DeveloperModeChecklistRows, MarkTheCurrentStepAndWhatIsDone) {
    qtApplication();
    // There is no fixture here, so the test sets the clock itself and must reset it at the end.
    // The fixed 50 matches the time given to setContent.
    Motion::setClock([] { return 50.0; });
    DeveloperModeChecklist checklist;
    struct Case {
        int step;
        std::vector<const char*> values;
    };
    // A row before the step reads Done and the row at the step reads Now: with step 2, rows 0 and
    // 1 are done and row 2 is current. Step 4 lies past the last row, so all are done, and 7 gives
    // the same. At -1 no row is reached.
    for (const auto& c : std::vector<Case>{{0, {"Now", "", "", ""}},
                                           {2, {"Done", "Done", "Now", ""}},
                                           {4, {"Done", "Done", "Done", "Done"}},
                                           {7, {"Done", "Done", "Done", "Done"}},
                                           {-1, {"", "", "", ""}}}) {
        SCOPED_TRACE(c.step);
        DeveloperModeChecklist::Content content;
        content.step = c.step;
        checklist.setContent(content, 50);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(checklist.row(i)->accessibleValue(), c.values[std::size_t(i)]);
    }
    Motion::setClock({});
}

TEST(DeveloperModeChecklistRows, TouchTheSwitchAndArrowAfterTheirDelayOnlyInTheirState) {
    qtApplication();
    ChecklistRow row(1);
    row.setState(ChecklistRow::StepState::current, 0);
    EXPECT_EQ(row.switchedOn(0.5), 0);
    // The touch falls due 0.6 s after the row becomes current, and it is tick() that carries it
    // out. Just before that, at 0.59, the switch must not have moved.
    row.tick(0.59);
    EXPECT_EQ(row.switchedOn(0.59), 0);
    row.tick(0.6);
    // 0.9 s after the touch the switch is as good as on. The check leaves a little room instead of
    // asking for exactly 1.
    EXPECT_GT(row.switchedOn(1.5), 0.99);
    // Done: on at once, and stays on.
    row.setState(ChecklistRow::StepState::done, 2);
    EXPECT_EQ(row.switchedOn(2), 1);
    // A state that changes while the row waits leaves no late touch.
    row.setState(ChecklistRow::StepState::current, 3);
    EXPECT_EQ(row.switchedOn(3), 0);
    // The touch would have been due at 3.6. Leaving the current state at 3.3 drops it, so the tick
    // at 3.7 finds nothing to do and no deadline remains to wake the row.
    row.setState(ChecklistRow::StepState::pending, 3.3);
    row.tick(3.7);
    EXPECT_EQ(row.switchedOn(4), 0);
    EXPECT_FALSE(row.nextDeadline());

    ChecklistRow arrow(2);
    arrow.setState(ChecklistRow::StepState::current, 0);
    arrow.tick(0.6);
    EXPECT_GT(arrow.turn(1.0), 0);
    // A full turn is complete 0.9 s after the touch; the tiny tolerance is for floating point
    // only.
    EXPECT_NEAR(arrow.turn(1.5), 360, 1e-9);
    arrow.setState(ChecklistRow::StepState::done, 2);
    EXPECT_EQ(arrow.turn(2), 0);
    // Less motion: the arrow never turns.
    ChecklistRow still(2);
    // Set before the state, so the row already knows it when it becomes current and its delay
    // begins.
    still.setReduceMotion(true);
    still.setState(ChecklistRow::StepState::current, 0);
    still.tick(0.6);
    EXPECT_EQ(still.turn(1.5), 0);
}

TEST(DeveloperModeChecklistLayout, ButtonsOnlyWithADeviceAndStackedWhenNarrow) {
    qtApplication();
    DeveloperModeChecklist checklist;
    DeveloperModeChecklist::Content content;
    content.name = "Ada's iPhone";
    content.waiting = "Waiting…";
    checklist.setContent(content, 0);
    checklist.resize(370, 400);
    checklist.show();
    // A name and a waiting line alone don't bring the buttons; they depend on hasDevice, which is
    // still off here.
    EXPECT_FALSE(checklist.revealButton()->isVisible());
    EXPECT_TRUE(checklist.waitingLine()->isVisible());
    EXPECT_FALSE(checklist.note()->isVisible());

    content.hasDevice = true;
    // The note needs a value of its own as well as a device, so both are given before it is
    // expected to show.
    content.revealNote = "";
    checklist.setContent(content, 0);
    EXPECT_TRUE(checklist.revealButton()->isVisible());
    EXPECT_TRUE(checklist.note()->isVisible());
    checklist.setFixedWidth(600);
    // The new width takes effect through layout events, so they are run before the arrangement is
    // read.
    runEvents();
    EXPECT_TRUE(checklist.buttonsSideBySide());
    EXPECT_TRUE(checklist.row(0)->usesChip());
    checklist.setFixedWidth(222);
    runEvents();
    EXPECT_FALSE(checklist.buttonsSideBySide());
    // At 222 points the row gives up its chip along with the side by side buttons, and its path is
    // then read as plain text with a single separator.
    EXPECT_FALSE(checklist.row(0)->usesChip());
    EXPECT_EQ(checklist.row(0)->text(), QString::fromUtf8("Open Settings \u203A Privacy & Security"));
}
