// The canvas controls: the two-ended layer slider's geometry and drags, the
// strip's groups and what they read and write on the model, its rows as
// the width shrinks, the gestures popover, and the focus chip.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include "ModelSnapshots.h"
#include "QtTestSupport.h"
#include "hierarchy/CanvasControls.h"
#include "hierarchy/LayerRangeSlider.h"

namespace tolvane {
namespace {

using testing::modelNodes;
using testing::modelShopSnapshot;
using testing::modelSnapshot;
using Model = HierarchyInspectorModel;
using Range = RangeSlider::Range;
using Group = CanvasControls::Group;

// Nested views of one frame: a stack of `count` levels.
ViewHierarchySnapshot controlsStack(int count) {
    std::vector<testing::ModelNodeSpec> specs;
    for (int i = 0; i < count; ++i)
        specs.push_back({"0xc" + std::to_string(i), "UIView",
                         i ? std::optional<std::int64_t>(i - 1) : std::nullopt, Rect(0, 0, 100, 200),
                         std::nullopt});
    return modelSnapshot(modelNodes(specs), {}, ViewHierarchySnapshot::Source::views, {100, 200});
}

TEST(ControlsRangeSliderTest, HandlesStandOnTheTrackAndPointersPickWholeValues) {
    const Range bounds{0, 9};
    EXPECT_EQ(RangeSlider::position(0, bounds, 140), 7);
    EXPECT_EQ(RangeSlider::position(5, bounds, 140), 77);
    EXPECT_EQ(RangeSlider::position(9, bounds, 140), 133);
    const std::vector<std::pair<double, std::int64_t>> pointers{{77, 5},  {70, 5}, {69, 4},  {0, 0},
                                                                {-20, 0}, {7, 0},  {133, 9}, {400, 9}};
    for (const auto& [x, value] : pointers) EXPECT_EQ(RangeSlider::value(x, bounds, 140), value) << x;
    // Two levels: the middle of the track already reaches the top one.
    EXPECT_EQ(RangeSlider::value(70, {0, 1}, 140), 1);
    // Bounds with equal ends are drawn with a span of 1.
    EXPECT_EQ(RangeSlider::position(3, {3, 3}, 140), 7);
    // ...yet no end goes past the bounds.
    EXPECT_EQ(RangeSlider::value(133, {3, 3}, 140), 3);
}

TEST(ControlsRangeSliderTest, DraggingAnEndStopsAtTheOtherOne) {
    testing::qtApplication();
    RangeSlider slider;
    slider.setBounds(0, 9);
    slider.setRange({2, 5});
    slider.show();
    std::vector<Range> edits;
    QObject::connect(&slider, &RangeSlider::rangeEdited, [&](std::int64_t lower, std::int64_t upper) {
        edits.push_back({lower, upper});
    });
    // The lower handle dragged past the upper end: one value, the upper end.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(35, 9));
    QTest::mouseMove(&slider, QPoint(63, 9));
    QTest::mouseMove(&slider, QPoint(130, 9));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(130, 9));
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits[1], (Range{4, 5}));  // every move writes at once
    EXPECT_EQ(slider.range(), (Range{5, 5}));
    EXPECT_EQ(slider.accessibleValue(), "5 to 5");
    EXPECT_EQ(slider.accessibleName(), "Layers shown");
    // The upper handle lies over the lower one: dragged below, it stops at it.
    slider.setRange({3, 6});
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(91, 9));
    QTest::mouseMove(&slider, QPoint(2, 9));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(2, 9));
    EXPECT_EQ(slider.range(), (Range{3, 3}));
    // The track takes no clicks.
    edits.clear();
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(120, 9));
    EXPECT_TRUE(edits.empty());
    EXPECT_EQ(slider.range(), (Range{3, 3}));
}

TEST(ControlsTest, TheStripReadsAndWritesTheModel) {
    testing::qtApplication();
    Model flat(
        modelSnapshot(modelNodes({{"0xa", "UIView", std::nullopt, Rect(0, 0, 390, 844), std::nullopt}})));
    CanvasControls single(&flat);
    EXPECT_TRUE(single.group(Group::layerRange)->isHidden());

    Model model(controlsStack(2));
    CanvasControls controls(&model);
    EXPECT_FALSE(controls.group(Group::layerRange)->isHidden());
    EXPECT_EQ(controls.rangeSlider()->bounds(), (Range{0, 1}));
    EXPECT_EQ(controls.rangeLabel()->text(), "0–1");

    // The view mode buttons show and set the pose; each press resets the camera.
    EXPECT_TRUE(controls.button("3D")->isSelected());
    EXPECT_FALSE(controls.button("2D")->isSelected());
    controls.button("2D")->click();
    EXPECT_FALSE(model.is3D());
    EXPECT_TRUE(controls.button("2D")->isSelected());
    controls.button("2D")->click();
    EXPECT_FALSE(model.is3D());
    controls.button("3D")->click();
    EXPECT_TRUE(model.is3D());
    EXPECT_EQ(controls.button("3D")->toolTip(), "Turned to show the layers (Ctrl+Alt+3)");
    EXPECT_EQ(controls.button("2D")->toolTip(), "Front view, flat (Ctrl+Alt+2)");
    EXPECT_EQ(controls.button("Zoom Out")->toolTip(), "Zoom out (−)");

    // Zoom to Selection waits for a selection; the others always work.
    EXPECT_FALSE(controls.button("Zoom to Selection")->isEnabled());
    model.setSelection(1);
    EXPECT_TRUE(controls.button("Zoom to Selection")->isEnabled());
    for (const char* title : {"Zoom Out", "Zoom to Fit", "Zoom to Selection", "Zoom In"}) {
        EXPECT_FALSE(controls.button(title)->isSelected());
        controls.button(title)->click();  // no scene yet: nothing happens
    }
    EXPECT_EQ(model.selection(), 1);

    // The spacing slider spans the allowed range and writes continuously.
    const double top = model.spacingRange().upper;
    controls.spacingSlider()->setValue(500);
    EXPECT_DOUBLE_EQ(model.spacing(), top / 2);
    model.setSpacing(top);
    EXPECT_EQ(controls.spacingSlider()->value(), 1000);

    // The range label follows the levels, written by either end.
    Model deep(controlsStack(13));
    CanvasControls deepControls(&deep);
    EXPECT_EQ(deepControls.rangeLabel()->text(), "0–12");
    deep.setLevels({3, 12});
    EXPECT_EQ(deepControls.rangeLabel()->text(), "3–12");
    EXPECT_EQ(deepControls.rangeSlider()->range(), (Range{3, 12}));
    deepControls.show();
    QTest::mousePress(deepControls.rangeSlider(), Qt::LeftButton, {}, QPoint(133, 9));
    QTest::mouseMove(deepControls.rangeSlider(), QPoint(70, 9));
    EXPECT_EQ(deep.levels(), (Model::LevelRange{3, 6}));
    EXPECT_EQ(deepControls.rangeLabel()->text(), "3–6");
    QTest::mouseRelease(deepControls.rangeSlider(), Qt::LeftButton, {}, QPoint(70, 9));
}

TEST(ControlsTest, TheStripTakesMoreRowsAsItNarrows) {
    testing::qtApplication();
    Model model(controlsStack(4));
    CanvasControls controls(&model);
    const int oneRow = controls.sizeHint().width();
    using Rows = std::vector<std::vector<Group>>;
    EXPECT_EQ(controls.arrangement(oneRow),
              (Rows{{Group::spacing, Group::layerRange, Group::viewMode, Group::zoom, Group::gestures}}));
    EXPECT_EQ(controls.arrangement(oneRow - 1),
              (Rows{{Group::spacing, Group::layerRange}, {Group::viewMode, Group::zoom, Group::gestures}}));
    const Rows three{{Group::spacing, Group::gestures}, {Group::layerRange}, {Group::viewMode, Group::zoom}};
    EXPECT_EQ(controls.arrangement(60), three);
    EXPECT_EQ(controls.minimumSizeHint().height(), 3 * 34 + 2 * 10);
    EXPECT_EQ(controls.heightForWidth(oneRow), 34);
    EXPECT_EQ(controls.heightForWidth(oneRow - 1), 2 * 34 + 10);

    // Placed: the layer range alone in the middle row, centred.
    controls.resize(controls.minimumSizeHint().width(), controls.minimumSizeHint().height());
    controls.show();
    testing::runEvents();
    EXPECT_FALSE(controls.grab().toImage().isNull());
    const QRect layers = controls.group(Group::layerRange)->geometry();
    EXPECT_EQ(layers.top(), 44);
    EXPECT_EQ(layers.height(), 34);
    EXPECT_LE(std::abs(layers.center().x() - controls.width() / 2), 1);

    // Without a layer range its row goes too.
    Model flat(
        modelSnapshot(modelNodes({{"0xa", "UIView", std::nullopt, Rect(0, 0, 390, 844), std::nullopt}})));
    CanvasControls flatControls(&flat);
    EXPECT_EQ(flatControls.arrangement(60),
              (Rows{{Group::spacing, Group::gestures}, {Group::viewMode, Group::zoom}}));
}

TEST(ControlsTest, TheGesturesButtonOpensAndClosesItsTable) {
    testing::qtApplication();
    Model model(modelShopSnapshot());
    CanvasControls controls(&model);
    controls.resize(controls.sizeHint());
    controls.show();
    const auto table = CanvasControls::gestureTable();
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[2], (std::pair<QString, QString>{"Alt-drag, Shift-drag or two-finger scroll", "Move it"}));
    EXPECT_EQ(table[3], (std::pair<QString, QString>{"Pinch or Ctrl-scroll", "Zoom"}));
    EXPECT_EQ(table[6],
              (std::pair<QString, QString>{"Arrow keys", "Select the parent, a child or a sibling"}));
    auto* gestures = controls.button("Gestures");
    EXPECT_EQ(gestures->toolTip(), "Mouse and trackpad gestures");
    gestures->click();
    ASSERT_NE(controls.gesturesPopover(), nullptr);
    EXPECT_EQ(controls.gesturesPopover()->findChildren<QLabel*>().size(), 14);
    EXPECT_FALSE(gestures->isSelected());
    gestures->click();
    EXPECT_TRUE(testing::runEventsUntil([&] { return controls.gesturesPopover() == nullptr; }));
}

TEST(ControlsTest, TheFocusChipNamesTheFocusAndEndsIt) {
    testing::qtApplication();
    int unfocused = 0;
    FocusChip chip("UIStackView", [&] { ++unfocused; });
    EXPECT_EQ(chip.text(), "Focused on UIStackView");
    EXPECT_EQ(chip.toolTip(), "Show all views again (Esc)");
    chip.resize(chip.sizeHint());
    EXPECT_EQ(chip.label(), "Focused on UIStackView");
    chip.click();
    EXPECT_EQ(unfocused, 1);

    FocusChip longChip("AVeryLongAndWindingClassNameThatNeverEndsEnds", nullptr);
    longChip.resize(160, 34);
    const QString label = longChip.label();
    EXPECT_TRUE(label.startsWith("Focus")) << label.toStdString();
    EXPECT_TRUE(label.endsWith("Ends")) << label.toStdString();
    EXPECT_TRUE(label.contains(QChar(0x2026)));
    EXPECT_EQ(longChip.height(), 34);
    longChip.click();  // no action given: nothing happens
    EXPECT_FALSE(longChip.grab().toImage().isNull());
}

}  // namespace
}  // namespace tolvane
