// The view-hierarchy window around its model: a window whose snapshot the
// store holds builds its model once and releases the snapshot as it closes,
// one without shows why; the subtitle; the toolbar's toggles, ambiguous-view
// counter and Refresh failures; and the canvas pane's note banner and path
// bar.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "ModelSnapshots.h"
#include "QtTestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "appmodel/SharedMembers.h"
#include "common/ContentUnavailableView.h"
#include "foundation/UserDefaults.h"
#include "hierarchy/CanvasControls.h"
#include "hierarchy/CanvasPane.h"
#include "hierarchy/HierarchyModel.h"
#include "hierarchy/HierarchySceneView.h"
#include "hierarchy/HierarchyWindow.h"
#include "hierarchy/NodeDetails.h"
#include "viewcapture/ViewCaptureStore.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Each test runs on a fresh fixture with its own in-memory defaults, app model and snapshot store,
// so nothing a test stores or records reaches the next. A test puts a snapshot in with store(),
// hands the id to open(), and then works on the window's inspector view and its model.
struct InspectorWindowFixture : ::testing::Test {
    // The comma expression runs qtApplication() for its effect. Members are initialised in the
    // order they are declared, so this one must stay first: the application then exists before the
    // app model and the windows are made.
    const bool ready = (qtApplication(), true);
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> app = windowTestModel(defaults);
    // Filled by the hook that SetUp installs; the Refresh test reads it to prove that a failed
    // capture counts as no use of a feature.
    std::vector<std::string> features;

    void SetUp() override {
        app->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
    }
    // Puts the snapshot under a device and returns the id that open() needs. Tests with a second
    // window pass another udid, so that the two snapshots belong to different devices.
    Uuid store(ViewHierarchySnapshot snapshot, const std::string& udid = "PHONE-1") {
        // Copied before the move below, after which the snapshot's fields can't be relied on.
        const Uuid id = snapshot.id;
        app->viewInspector()->insert(std::move(snapshot), udid);
        return id;
    }
    // Takes any id, also one the store doesn't hold; inspectorView() is then null, so callers
    // assert on it before they use it. The window is shown and pending events are run, because the
    // visibility checks in the tests hold only for widgets on screen.
    std::unique_ptr<ViewInspectorWindow> open(const Uuid& id) {
        auto window = std::make_unique<ViewInspectorWindow>(
            HierarchyCapture{app->viewInspector(), app->sessions(), shareHook(app, &AppModel::featureUsed)},
            id);
        window->resize(1200, 800);
        window->show();
        runEvents();
        return window;
    }
};

TEST_F(InspectorWindowFixture, AStoredSnapshotOpensOnceAndIsReleasedWhenTheWindowCloses) {
    const Uuid id = store(modelShopSnapshot());
    auto window = open(id);
    auto* view = window->inspectorView();
    ASSERT_TRUE(view);
    // The expected title is put together from the view's own subtitle, so the test doesn't depend
    // on the time of capture or its format.
    EXPECT_EQ(window->windowTitle().toStdString(), "Shop — " + view->subtitle().toStdString());
    EXPECT_GE(window->minimumWidth(), 900);
    HierarchyInspectorModel* model = view->model();

    // Coming on screen again keeps the model.
    window->hide();
    window->show();
    runEvents();
    // Both pointers are compared, since a rebuilt view or a rebuilt model would lose the
    // selection, focus and expansion the user had.
    EXPECT_EQ(window->inspectorView(), view);
    EXPECT_EQ(view->model(), model);

    window->close();
    EXPECT_EQ(app->viewInspector()->snapshot(id), nullptr) << "closing releases the snapshot";
}

TEST_F(InspectorWindowFixture, AnIDTheStoreDoesntHoldShowsWhyAndClosesWithoutHarm) {
    // Nothing was stored before this, so the random id can't match a snapshot.
    auto window = open(Uuid::random());
    EXPECT_EQ(window->inspectorView(), nullptr);
    ASSERT_TRUE(window->unavailableView());
    EXPECT_EQ(window->unavailableView()->label(), "Snapshot Not Available");
    EXPECT_EQ(window->unavailableView()->description(),
              "Snapshots aren't kept after their window closes. Take a new one with the 3D button under the "
              "device.");
    EXPECT_GE(window->unavailableView()->minimumWidth(), 480);
    EXPECT_GE(window->unavailableView()->minimumHeight(), 320);
    // A snapshot stored later under the id doesn't fill the window.
    window->close();
    // The store began empty, so this shows that neither opening nor closing the window left an
    // entry behind.
    EXPECT_TRUE(app->viewInspector()->snapshots().empty());
}

TEST_F(InspectorWindowFixture, TheSubtitleNamesTheDeviceWhatWasReadAndTheTimeWithSeconds) {
    auto snapshot = modelShopSnapshot();
    // This many seconds leave 7 when divided by 60. Time zones in use today differ by whole
    // minutes, so the text has ":07" wherever the test runs.
    snapshot.capturedAt = Clock::WallTime(std::chrono::seconds(1'699'999'987));
    const QString views = HierarchyInspectorView::subtitle(snapshot);
    EXPECT_TRUE(views.startsWith("Shop iPhone · Views · ")) << views.toStdString();
    // The time ends the text in a 24-hour format; in a 12-hour one a space and the day half may
    // follow the seconds.
    EXPECT_TRUE(views.endsWith(":07") || views.contains(":07 "))
        << "the seconds show: " << views.toStdString();
    snapshot.source = ViewHierarchySnapshot::Source::accessibility;
    EXPECT_TRUE(
        HierarchyInspectorView::subtitle(snapshot).startsWith("Shop iPhone · Accessibility Elements · "));
}

TEST_F(InspectorWindowFixture, TheToolbarFollowsTheSnapshotAndStepsThroughAmbiguousViews) {
    // Ids equal positions in this list, so the indexes marked below are also the ids the stepping
    // cases expect.
    auto nodes = modelShopNodes();
    for (const int ambiguous : {3, 4, 6})
        nodes[static_cast<std::size_t>(ambiguous)].hasAmbiguousLayout = true;
    auto window = open(store(modelSnapshot(std::move(nodes))));
    auto* view = window->inspectorView();
    ASSERT_TRUE(view);
    auto* model = view->model();
    EXPECT_TRUE(view->constraintsAction()->isVisible());
    ASSERT_TRUE(view->ambiguousAction()->isVisible());
    EXPECT_EQ(view->ambiguousAction()->text(), "3");

    struct Case {
        std::optional<std::int64_t> selected;
        std::int64_t next;
    };
    // The step goes to the first ambiguous id after the selection, whether or not the selection is
    // ambiguous itself, and starts over at the end: with 3, 4 and 6 marked, 5 leads to 6, while 6
    // and 8 lead back to 3. With nothing selected it begins at 3.
    for (const Case c : {Case{std::nullopt, 3}, Case{4, 6}, Case{5, 6}, Case{6, 3}, Case{8, 3}}) {
        model->setSelection(c.selected);
        view->ambiguousAction()->trigger();
        EXPECT_EQ(model->selection(), c.next) << "from " << c.selected.value_or(-1);
    }

    // The toggles write through to the model and read back from it.
    view->hiddenAction()->trigger();
    EXPECT_TRUE(model->options().showHiddenViews);
    // Set on the model this time, not through the action, to check the other direction: the button
    // has to follow a change made elsewhere.
    model->setShowClippedContent(true);
    EXPECT_TRUE(view->clippedAction()->isChecked());
    view->contentAction(1)->trigger();
    EXPECT_EQ(model->content(), CanvasContent::wireframes);

    // The inspector column goes and comes back, the other columns as they were.
    view->inspectorAction()->trigger();
    EXPECT_FALSE(view->nodeInspector()->isVisible());
    EXPECT_EQ(view->inspectorAction()->toolTip(), "Show the inspector");
    view->inspectorAction()->trigger();
    EXPECT_TRUE(view->nodeInspector()->isVisible());

    // A snapshot of accessibility elements has no constraints to show.
    auto accessibility = modelShopSnapshot();
    accessibility.source = ViewHierarchySnapshot::Source::accessibility;
    // The first window is still open here, so each toolbar has to go by its own snapshot.
    auto other = open(store(std::move(accessibility), "PHONE-2"));
    ASSERT_TRUE(other->inspectorView());
    EXPECT_FALSE(other->inspectorView()->constraintsAction()->isVisible());
    EXPECT_FALSE(other->inspectorView()->ambiguousAction()->isVisible());
}

TEST_F(InspectorWindowFixture, RefreshOfADeviceThatIsntMirroredSaysSoAndCapturesNothing) {
    auto window = open(store(modelShopSnapshot()));
    auto* view = window->inspectorView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->refreshAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    // The failure is expected as soon as trigger() returns, with no events run in between.
    view->refreshAction()->trigger();
    ASSERT_TRUE(view->refreshFailure());
    EXPECT_EQ(*view->refreshFailure(),
              "The device isn't mirrored any more: open it in Tolvane to take a new snapshot.");
    EXPECT_TRUE(features.empty()) << "nothing recorded";
    EXPECT_TRUE(app->viewInspector()->captures().empty());
    ASSERT_TRUE(view->failurePopover());
    // Closing the popover clears the failure; the next one opens it again.
    view->failurePopover()->close();
    // The failure is awaited rather than read at once, as the popover's closing may reach the view
    // only through the event loop.
    ASSERT_TRUE(runEventsUntil([&] { return !view->refreshFailure(); }));
    // Calls refresh directly, past the toolbar action, to show that a second failure is reported
    // like the first.
    view->refresh(std::nullopt);
    EXPECT_TRUE(view->refreshFailure());
    EXPECT_TRUE(view->failurePopover());
    view->clearRefreshFailure();
}

TEST_F(InspectorWindowFixture, TheNoteBannerShowsTheFirstNoteUntilItIsHidden) {
    auto snapshot = modelShopSnapshot();
    snapshot.noteTexts = {AgentText(std::string("Only accessibility elements could be read.")),
                          AgentText(std::string("Second")), AgentText(std::string("Third"))};
    snapshot.tip = "Run the app from its debugger to see its views.";
    // The snapshot is copied into the store, not moved, because the second half of the test builds
    // its new capture from it.
    auto window = open(store(snapshot));
    auto* pane = window->inspectorView()->canvasPane();
    ASSERT_TRUE(runEventsUntil([&] { return pane->noteBanner() != nullptr; }));
    EXPECT_EQ(pane->noteBanner()->textLabel()->text(), "Only accessibility elements could be read.");
    ASSERT_TRUE(pane->noteBanner()->tipLabel());
    EXPECT_EQ(pane->noteBanner()->tipLabel()->text(), "Run the app from its debugger to see its views.");
    EXPECT_EQ(pane->noteBanner()->closeButton()->toolTip(), "Hide this note");
    // A real mouse click on the button, so the test also covers that the button can be reached and
    // is connected.
    QTest::mouseClick(pane->noteBanner()->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return pane->noteBanner() == nullptr; }));

    // A new capture with other notes keeps it hidden.
    auto again = snapshot;
    again.noteTexts = {AgentText(std::string("Another note"))};
    window->inspectorView()->model()->replaceSnapshot(again);
    // The events must run before the check: a banner that came back would appear only with them,
    // and the test would pass too early.
    runEvents();
    EXPECT_EQ(pane->noteBanner(), nullptr);

    // A snapshot without notes shows none.
    auto plain = open(store(modelShopSnapshot(), "PHONE-2"));
    runEvents();
    EXPECT_EQ(plain->inspectorView()->canvasPane()->noteBanner(), nullptr);
}

TEST_F(InspectorWindowFixture, ThePathBarShowsAtMostSixCrumbsEndingAtTheSelection) {
    // A chain of ten views, each inside the one before.
    std::vector<ModelNodeSpec> chain;
    // View n has the id n, the parent n - 1 and n + 1 views on its path, itself included. Parents
    // come first, as modelNodes requires. Each frame is inset by one point on every side, so view
    // 9 has the frame (9, 9, 282, 582).
    for (int depth = 0; depth < 10; ++depth)
        chain.push_back({"0x" + std::to_string(depth), "UIView" + std::to_string(depth),
                         depth == 0 ? std::nullopt : std::optional<std::int64_t>(depth - 1),
                         Rect(depth, depth, 300 - 2 * depth, 600 - 2 * depth), std::nullopt});
    auto window = open(store(modelSnapshot(modelNodes(chain))));
    auto* model = window->inspectorView()->model();
    auto* pane = window->inspectorView()->canvasPane();
    struct Case {
        std::int64_t selected;
        std::size_t crumbs;
        bool cut;
    };
    // The path of view 5 has six views and just fits. View 6 would need seven, so its bar drops
    // the root and is marked as cut; view 9 drops the first four and shows 4 to 9.
    for (const Case c : {Case{0, 1, false}, Case{5, 6, false}, Case{6, 6, true}, Case{9, 6, true}}) {
        SCOPED_TRACE(c.selected);
        model->setSelection(c.selected);
        // Waiting for the id, not just for a bar, keeps the checks below from reading the bar of
        // the case before.
        ASSERT_TRUE(runEventsUntil([&] { return pane->pathBar() && pane->pathBar()->id() == c.selected; }));
        const auto& crumbs = pane->pathBar()->crumbs();
        ASSERT_EQ(crumbs.size(), c.crumbs);
        EXPECT_EQ(pane->pathBar()->isCut(), c.cut);
        EXPECT_EQ(crumbs.back()->text(), QString("UIView%1").arg(c.selected)) << "the selection is last";
        EXPECT_TRUE(crumbs.back()->font().bold());
        if (crumbs.size() > 1) {
            // With a single crumb, front and back are the same bold one, so this is checked only
            // for longer bars.
            EXPECT_FALSE(crumbs.front()->font().bold());
        }
    }
    // A crumb selects its view; the bar then ends there.
    QTest::mouseClick(pane->pathBar()->crumbs().front(), Qt::LeftButton);
    EXPECT_EQ(model->selection(), 4);
    ASSERT_TRUE(runEventsUntil([&] { return pane->pathBar() && pane->pathBar()->id() == 4; }));
    // No selection, no bar.
    model->setSelection(std::nullopt);
    ASSERT_TRUE(runEventsUntil([&] { return pane->pathBar() == nullptr; }));
}

TEST_F(InspectorWindowFixture, TheCanvasIsHandedTheModelsStateAndItsClicksReachTheModel) {
    auto window = open(store(modelShopSnapshot()));
    auto* view = window->inspectorView();
    auto* model = view->model();
    auto* scene = view->canvasPane()->scene();
    ASSERT_TRUE(scene);
    EXPECT_EQ(model->controller().view(), scene) << "the controller reaches the scene the pane made";
    model->setSelection(4);
    model->setContent(CanvasContent::contents);
    // Selection and content are both set before any events run, so once the selection has arrived
    // the content is expected to be there too.
    ASSERT_TRUE(runEventsUntil([&] { return scene->selection() == 4; }));
    EXPECT_EQ(scene->content(), CanvasContent::contents);
    ASSERT_TRUE(scene->onSelect);
    // The scene's callbacks are called directly, which tests their wiring to the model without
    // having to hit a view in the drawn scene.
    scene->onSelect(3);
    EXPECT_EQ(model->selection(), 3);
    scene->onEscape();  // nothing focused: nothing changes
    scene->onFocus(2);
    EXPECT_EQ(model->options().focus, 2);
    // The same call that did nothing above now ends the focus, since there is one to end.
    scene->onEscape();
    EXPECT_FALSE(model->options().focus);
}

}  // namespace

namespace {

TEST_F(InspectorWindowFixture, AFocusedSubtreeShowsItsChipOverTheControlsUntilAllViewsShowAgain) {
    auto window = open(store(modelShopSnapshot()));
    auto* model = window->inspectorView()->model();
    auto* pane = window->inspectorView()->canvasPane();
    ASSERT_TRUE(pane->controls());
    EXPECT_EQ(pane->focusChip(), nullptr);
    model->focus(2);
    ASSERT_TRUE(runEventsUntil([&] { return pane->focusChip() != nullptr; }));
    // Both positions are mapped into the pane before they are compared, because the two widgets
    // may have different parents; the smaller y lies higher.
    EXPECT_LT(pane->focusChip()->mapTo(pane, QPoint()).y(), pane->controls()->mapTo(pane, QPoint()).y())
        << "above the controls";
    pane->focusChip()->click();
    // The model drops the focus within the click, while the chip itself goes only once events have
    // run, hence the wait after it.
    EXPECT_FALSE(model->options().focus);
    ASSERT_TRUE(runEventsUntil([&] { return pane->focusChip() == nullptr; }));
}

}  // namespace

// A hierarchy window a tiling desktop gives a third of a screen, less than
// the least it asks for, shows its note whole or a scroll away, never cut
// off at the window's edge.
TEST_F(InspectorWindowFixture, AWindowTiledNarrowerThanItsLeastWidthScrollsToItsNote) {
    auto snapshot = modelShopSnapshot();
    snapshot.noteTexts = {AgentText(
        std::string("Couldn't read the views (the debugger didn't answer), so only accessibility elements show."))};
    auto window = open(store(snapshot));
    auto* pane = window->inspectorView()->canvasPane();
    ASSERT_TRUE(runEventsUntil([&] { return pane->noteBanner() != nullptr; }));
    // Looked up by object name, so renaming the scroll area in the window breaks this test at the
    // assertion below.
    auto* room = window->findChild<QScrollArea*>(QStringLiteral("scrollRoom"));
    ASSERT_TRUE(room);
    // As the window manager forces it: the window's own least size set aside.
    const QSize least = window->minimumSize();
    EXPECT_GE(least.width(), 900);
    // Needed along with the zero minimum below: under its default constraint the layout could put
    // its own minimum size back, and the window would never get as narrow as 480.
    window->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    window->setMinimumSize(0, 0);
    // The first pass is the limit at which everything still fits and no scroll bar may show. The
    // second is about half of that, where the note may have to be scrolled to.
    for (const int width : {least.width(), 480}) {
        SCOPED_TRACE(width);
        window->resize(width, least.height());
        ASSERT_TRUE(runEventsUntil([&] { return window->width() == width; }));
        if (width == least.width()) {
            EXPECT_FALSE(room->horizontalScrollBar()->isVisible());
        }
        QLabel* note = pane->noteBanner()->textLabel();
        // Zero margins ask for just enough scrolling to bring the label in, as a user would do by
        // hand.
        room->ensureWidgetVisible(note, 0, 0);
        runEvents();
        // The label's whole rectangle in window coordinates; contains() fails if even one edge
        // lies outside the window.
        const QRect shown(note->mapTo(window.get(), QPoint(0, 0)), note->size());
        EXPECT_TRUE(window->rect().contains(shown)) << shown.x() << "+" << shown.width() << " in " << window->width();
    }
}
