// The Hierarchy menu over real view-hierarchy windows, each with its own
// menu: disabled in a window that shows no views; the content toggles act
// as one choice; a window's camera items reach its own scene alone,
// whichever window is in front; the spacing steps; walking to the next
// layout issue; focusing, hiding and showing views again.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <map>

#include "MenuFixture.h"
#include "appmodel/SharedMembers.h"
#include "hierarchy/CanvasPane.h"
#include "hierarchy/HierarchyModel.h"
#include "hierarchy/HierarchySceneView.h"
#include "hierarchy/HierarchyWindow.h"
#include "shell/HierarchyCommands.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A window, a root view and three children; views 2 and 4 have an
// ambiguous layout.
ViewHierarchySnapshot commandsSnapshot() {
    std::vector<ViewNode> nodes(5);
    const Rect frames[] = {Rect(0, 0, 390, 844), Rect(0, 0, 390, 844), Rect(10, 100, 200, 40),
                           Rect(10, 200, 200, 40), Rect(10, 300, 200, 40)};
    for (int i = 0; i < 5; ++i) {
        auto& node = nodes[static_cast<std::size_t>(i)];
        node.id = i;
        node.objectID = "0x" + std::to_string(i + 1);
        node.className = i == 0 ? "UIWindow" : "UIView";
        node.frame = node.localFrame = frames[i];
        node.bounds = Rect(0, 0, frames[i].size.width, frames[i].size.height);
        if (i > 0) {
            node.parent = i == 1 ? 0 : 1;
            nodes[static_cast<std::size_t>(*node.parent)].children.push_back(i);
            node.depth = i == 1 ? 1 : 2;
        }
    }
    nodes[0].kind = ViewNode::Kind::window;
    nodes[2].hasAmbiguousLayout = true;
    nodes[4].hasAmbiguousLayout = true;
    return ViewHierarchySnapshot(Uuid::random(), ViewHierarchySnapshot::Source::views, "Shop iPhone", "Shop",
                                 std::nullopt, std::nullopt, {}, Size{390, 844}, 3, std::move(nodes), {}, {},
                                 {}, 0);
}

struct HierarchyCommandsFixture : MenuFixture {
    // The menu of the fixture's window, which shows no view hierarchy.
    HierarchyCommands* commands = nullptr;
    std::vector<std::unique_ptr<ViewInspectorWindow>> inspectors;

    void SetUp() override {
        MenuFixture::SetUp();
        commands = new HierarchyCommands(window.get());
        window->menuBar()->addMenu(commands->menu());
    }
    void TearDown() override {
        inspectors.clear();
        MenuFixture::TearDown();
    }
    ViewInspectorWindow* openInspector() {
        auto snapshot = commandsSnapshot();
        const Uuid id = snapshot.id;
        model->viewInspector()->insert(std::move(snapshot), "PHONE-1");
        inspectors.push_back(
            std::make_unique<ViewInspectorWindow>(HierarchyCapture{model->viewInspector(), model->sessions(),
                                                                   shareHook(model, &AppModel::featureUsed)},
                                                  id));
        auto* inspector = inspectors.back().get();
        // Its own menu bar's Hierarchy menu, as the app gives it.
        inspector->menuBar()->addMenu((new HierarchyCommands(inspector))->menu());
        inspector->resize(1200, 800);
        inspector->show();
        activate(inspector);
        return inspector;
    }
    void activate(QWidget* front) {
        QApplication::setActiveWindow(front);
        ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == front; }));
    }
    static HierarchyCommands* menuOf(ViewInspectorWindow* inspector) {
        return inspector->findChild<HierarchyCommands*>();
    }
    static HierarchyInspectorModel& modelOf(ViewInspectorWindow* inspector) {
        return *inspector->inspectorView()->model();
    }
    static HierarchySceneView* sceneOf(ViewInspectorWindow* inspector) {
        return inspector->inspectorView()->canvasPane()->scene();
    }
};

}  // namespace

TEST(HierarchyCommandsSpacing, StepsByANinthOfTheRangeAndStopAtItsEnds) {
    struct Case {
        double spacing, upper, more, less;
    };
    for (const Case c : {Case{24, 90, 34, 14}, Case{90, 90, 90, 80}, Case{0, 90, 10, 0}, Case{5, 90, 15, 0},
                         Case{120, 90, 90, 110}}) {
        EXPECT_DOUBLE_EQ(HierarchyCommands::moreSpacing(c.spacing, c.upper), c.more) << c.spacing;
        EXPECT_DOUBLE_EQ(HierarchyCommands::lessSpacing(c.spacing, c.upper), c.less) << c.spacing;
    }
}

TEST_F(HierarchyCommandsFixture, InAWindowThatShowsNoViewsEveryItemIsDisabled) {
    showFocused();
    // An inspector open beside it changes nothing in this window's menu.
    openInspector();
    activate(window.get());
    commands->refresh();
    ASSERT_FALSE(commands->items().empty());
    std::map<QString, QKeySequence> keys;
    for (QAction* item : commands->items()) {
        EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
        EXPECT_FALSE(item->isChecked()) << item->text().toStdString();
        keys[item->text()] = item->shortcut();
    }
    EXPECT_EQ(commands->frontView()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2));
    EXPECT_EQ(commands->moreSpace()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
    EXPECT_TRUE(commands->zoomToSelection()->shortcut().isEmpty());
    EXPECT_TRUE(commands->hideSelection()->shortcut().isEmpty());
    // The tree is walked with Alt and an arrow: Ctrl+Alt with one switches
    // the desktop's workspaces.
    EXPECT_EQ(keys["Select Parent"], QKeySequence(Qt::ALT | Qt::Key_Up));
    EXPECT_EQ(keys["Select First Child"], QKeySequence(Qt::ALT | Qt::Key_Down));
    EXPECT_EQ(keys["Select Previous Sibling"], QKeySequence(Qt::ALT | Qt::Key_Left));
    EXPECT_EQ(keys["Select Next Sibling"], QKeySequence(Qt::ALT | Qt::Key_Right));
}

TEST_F(HierarchyCommandsFixture, TheItemsActOnTheirWindowsInspectorAndFollowItsState) {
    auto* inspector = openInspector();
    auto& state = modelOf(inspector);
    auto* commands = menuOf(inspector);
    ASSERT_TRUE(commands);
    EXPECT_TRUE(commands->frontView()->isEnabled());
    EXPECT_FALSE(commands->zoomToSelection()->isEnabled()) << "nothing selected";
    EXPECT_FALSE(commands->showAllViews()->isEnabled());
    EXPECT_FALSE(commands->showViewsHiddenHere()->isEnabled());

    // The content toggles are one choice; the one on stays on.
    commands->contentToggle(1)->trigger();
    EXPECT_EQ(state.content(), CanvasContent::wireframes);
    EXPECT_TRUE(commands->contentToggle(1)->isChecked());
    EXPECT_FALSE(commands->contentToggle(0)->isChecked());
    EXPECT_FALSE(commands->contentToggle(2)->isChecked());
    commands->contentToggle(1)->trigger();
    EXPECT_EQ(state.content(), CanvasContent::wireframes);
    EXPECT_TRUE(commands->contentToggle(1)->isChecked());

    // Next layout issue walks the ambiguous views and wraps.
    for (const std::int64_t expected : {2, 4, 2}) {
        commands->nextLayoutIssue()->trigger();
        EXPECT_EQ(state.selection(), expected);
    }
    EXPECT_TRUE(commands->zoomToSelection()->isEnabled());

    // Focus, then show all; hide, then show what was hidden here.
    commands->focusOnSelection()->trigger();
    EXPECT_EQ(state.options().focus, 2);
    EXPECT_TRUE(commands->showAllViews()->isEnabled());
    commands->showAllViews()->trigger();
    EXPECT_FALSE(state.options().focus);
    state.setSelection(3);
    commands->hideSelection()->trigger();
    EXPECT_EQ(state.options().hidden, std::set<std::int64_t>{3});
    commands->showHidden()->trigger();
    EXPECT_TRUE(state.options().showHiddenViews);
    ASSERT_TRUE(commands->showViewsHiddenHere()->isEnabled());
    commands->showViewsHiddenHere()->trigger();
    EXPECT_TRUE(state.options().hidden.empty());
    EXPECT_TRUE(state.options().showHiddenViews) << "Show Hidden Views keeps its state";

    // The spacing steps by a ninth of the range.
    const double upper = state.spacingRange().upper;
    const double before = state.spacing();
    commands->moreSpace()->trigger();
    EXPECT_DOUBLE_EQ(state.spacing(), std::min(before + upper / 9, upper));
}

TEST_F(HierarchyCommandsFixture, AWindowsCameraItemsMoveOnlyItsScene) {
    auto* back = openInspector();
    auto* front = openInspector();
    auto* commands = menuOf(front);
    ASSERT_EQ(commands->inspector().get(), &modelOf(front));
    ASSERT_EQ(menuOf(back)->inspector().get(), &modelOf(back));
    auto* frontScene = sceneOf(front);
    auto* backScene = sceneOf(back);
    ASSERT_TRUE(frontScene && backScene);
    const auto backCamera = backScene->camera();

    commands->frontView()->trigger();
    EXPECT_FALSE(modelOf(front).is3D());
    EXPECT_TRUE(modelOf(back).is3D());
    ASSERT_TRUE(runEventsUntil([&] { return !frontScene->isAnimating(); }));
    EXPECT_NEAR(frontScene->camera().yaw, 0, 1e-9);
    EXPECT_NEAR(frontScene->camera().pitch, 0, 1e-9);
    EXPECT_EQ(backScene->camera(), backCamera) << "the window behind keeps its camera";

    // Flat already, Front View still brings zoom 1 and no pan back.
    frontScene->zoom(2.0, false);
    commands->frontView()->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return !frontScene->isAnimating(); }));
    EXPECT_NEAR(frontScene->camera().zoom, 1, 1e-9);

    commands->layers()->trigger();
    EXPECT_TRUE(modelOf(front).is3D());
    ASSERT_TRUE(runEventsUntil([&] { return !frontScene->isAnimating(); }));
    EXPECT_NEAR(frontScene->camera().yaw, -0.62, 1e-9);
    EXPECT_EQ(backScene->camera(), backCamera);

    // Another window in front: its own menu moves its own scene, and this
    // window's menu still acts on this window.
    activate(back);
    menuOf(back)->frontView()->trigger();
    EXPECT_FALSE(modelOf(back).is3D());
    menuOf(front)->layers()->trigger();
    EXPECT_TRUE(modelOf(front).is3D());
    EXPECT_FALSE(modelOf(back).is3D());
    activate(window.get());
    EXPECT_TRUE(commands->frontView()->isEnabled());
    EXPECT_FALSE(this->commands->frontView()->isEnabled());
}
