// The selected view's constraint lines over its plane: colours and widths
// by highlight, sizes that follow the scale, labels placed so that they do
// not cover each other, and the overlay following the selection and zoom.
#include <gtest/gtest.h>

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>

#include "SceneFixture.h"
#include "hierarchy/ConstraintLineOverlay.h"
#include "hierarchy/SceneColors.h"

using namespace tolvane;
using namespace tolvane::scenetest;

namespace {

// Every line gets the label "16", so labels in one overlay have equal widths and placement can be
// checked from a single measured width. Without a related frame, the overlay draws no outline for
// the line.
ConstraintLine sceneLine(std::string id, Point start, Point end, bool horizontal,
                         std::optional<Rect> related = std::nullopt) {
    ConstraintLine line;
    line.id = std::move(id);
    line.start = start;
    line.end = end;
    line.label = "16";
    line.isHorizontal = horizontal;
    line.relatedFrame = related;
    return line;
}

Point sceneLabelCentre(const ConstraintLineOverlay::Item& item) {
    return item.label.frame.center();
}

}  // namespace

TEST(SceneConstraintLines, TheHighlightedLineIsPinkAndWiderAndItsOutlineStronger) {
    tolvane::testing::qtApplication();  // fonts are measured
    const double s = 2;
    // The origin is off zero so that a missing shift into the plane's own coordinates would show
    // up in the expected values.
    const Rect plane(10, 10, 80, 80);
    const auto overlay =
        ConstraintLineOverlay::make({sceneLine("a", {10, 30}, {50, 30}, true, Rect(0, 0, 100, 200)),
                                     sceneLine("b", {20, 10}, {20, 60}, false, Rect(20, 60, 10, 10)),
                                     sceneLine("c", {30, 10}, {30, 20}, false)},
                                    std::string("b"), plane, s, 2);
    // Stops the test here if the count is wrong, since the items are indexed below.
    ASSERT_EQ(overlay.items.size(), 3u);
    EXPECT_EQ(overlay.frame, Rect(0, 0, 80, 80));
    const auto& plain = overlay.items[0];
    const auto& lit = overlay.items[1];
    EXPECT_FALSE(plain.highlighted);
    EXPECT_TRUE(lit.highlighted);
    EXPECT_EQ(plain.stroke.color, SceneColors::orange());
    EXPECT_EQ(lit.stroke.color, SceneColors::pink());
    EXPECT_DOUBLE_EQ(plain.stroke.width, 1.5 / s);
    EXPECT_DOUBLE_EQ(lit.stroke.width, 2.5 / s);
    ASSERT_TRUE(plain.outline && lit.outline);
    // QColor keeps its components as 16-bit integers, so the alpha comes back slightly rounded and
    // needs a tolerance.
    EXPECT_NEAR(plain.outline->color.alphaF(), 0.45, 1e-3);
    EXPECT_NEAR(lit.outline->color.alphaF(), 0.9, 1e-3);
    EXPECT_DOUBLE_EQ(lit.outline->width, 1 / s);
    EXPECT_DOUBLE_EQ(lit.outline->dash, 4 / s);
    EXPECT_DOUBLE_EQ(lit.outline->gap, 3 / s);
    // In the plane's coordinates, y upward from its bottom.
    EXPECT_EQ(lit.outline->rect, Rect(10, 20, 10, 10));
    EXPECT_FALSE(overlay.items[2].outline);  // no related frame, no outline

    EXPECT_EQ(lit.label.background, SceneColors::pink());
    EXPECT_EQ(lit.label.textColor, QColor(Qt::white));
    EXPECT_DOUBLE_EQ(lit.label.frame.height(), 14 / s);
    EXPECT_DOUBLE_EQ(lit.label.cornerRadius, 3 / s);
    EXPECT_DOUBLE_EQ(lit.label.contentsScale, 2 * s);
    const QFontMetricsF metrics(ConstraintLineOverlay::labelFont());
    // The text's advance plus 8 of padding in all, both shrunk by the scale. It is measured here
    // with the same font, so the check holds whatever font the machine supplies.
    EXPECT_DOUBLE_EQ(lit.label.frame.width(), (metrics.horizontalAdvance(QStringLiteral("16")) + 8) / s);
    EXPECT_DOUBLE_EQ(lit.label.font.pointSizeF(), ConstraintLineOverlay::labelFont().pointSizeF() / s);

    // The line runs between its ends, with ticks 3 / s either side across it.
    const QRectF ticks = plain.stroke.path.boundingRect();
    // The line starts at x = 10, which is the plane's left edge and so 0, and ends at 50 - 10 =
    // 40. Its y of 30 lies 20 below the plane's top, so counted from the bottom it is 80 - 20 =
    // 60.
    EXPECT_DOUBLE_EQ(ticks.left(), 0);
    EXPECT_DOUBLE_EQ(ticks.right(), 40);
    EXPECT_DOUBLE_EQ(ticks.top(), 60 - 3 / s);
    EXPECT_DOUBLE_EQ(ticks.bottom(), 60 + 3 / s);
}

TEST(SceneConstraintLines, LabelsAtOneMiddleAreStackedAwayFromEachOther) {
    tolvane::testing::qtApplication();  // fonts are measured
    const double s = 1;
    const Rect plane(0, 0, 200, 200);
    // Two horizontal lines with one midpoint (100, 100 in the plane).
    const auto two = ConstraintLineOverlay::make(
        {sceneLine("a", {50, 100}, {150, 100}, true), sceneLine("b", {60, 100}, {140, 100}, true)},
        std::nullopt, plane, s, 2);
    // A label is 14 high and sits 2 off the line, so its centre is 7 + 2 = 9 away. The second
    // label goes below, one step of 14 + 2 = 16 further out, and covers 68 to 82 while the first
    // covers 102 to 116.
    EXPECT_DOUBLE_EQ(sceneLabelCentre(two.items[0]).y, 100 + 9);
    EXPECT_DOUBLE_EQ(sceneLabelCentre(two.items[1]).y, 100 - 16 - 9);
    EXPECT_DOUBLE_EQ(sceneLabelCentre(two.items[1]).x, 100);

    // Vertical lines step to the right, then to the left, of the middle.
    std::vector<ConstraintLine> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(sceneLine(std::to_string(i), {100, 50}, {100, 150}, false));
    const auto crowded = ConstraintLineOverlay::make(seven, std::nullopt, plane, s, 2);
    const double w = crowded.items[0].label.frame.width();
    // Offsets of the label centres from x = 100. The nearest place leaves 4 between line and
    // label, and each step adds a label's width plus 2, so neighbours on one side stay 2 apart.
    // The steps run 0, -1, 1, -2, 2, 3: the last does not alternate to the left.
    const double expected[] = {4 + w * 0.5,
                               -(w + 2) - (4 + w * 0.5),
                               (w + 2) + 4 + w * 0.5,
                               -2 * (w + 2) - (4 + w * 0.5),
                               2 * (w + 2) + 4 + w * 0.5,
                               3 * (w + 2) + 4 + w * 0.5,
                               3 * (w + 2) + 4 + w * 0.5};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(sceneLabelCentre(crowded.items[std::size_t(i)]).x, 100 + expected[i], 1e-9) << i;
        EXPECT_NEAR(sceneLabelCentre(crowded.items[std::size_t(i)]).y, 100, 1e-9) << i;
    }
    // The seventh found no free place and took the sixth candidate.
    EXPECT_EQ(crowded.items[6].label.frame, crowded.items[5].label.frame);
}

TEST(SceneConstraintLines, TheOverlayFollowsTheSelectionItsLinesAndTheZoom) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    rig.canvas.lines = {sceneLine("w", {10, 50}, {90, 50}, true)};
    rig.apply();
    EXPECT_FALSE(scene.constraintOverlay());  // nothing selected

    rig.canvas.selection = 1;
    rig.apply();
    ASSERT_TRUE(scene.constraintOverlay());
    EXPECT_EQ(scene.constraintOverlayPlane(), 1);
    // Taken before any zoom, as the base for the widths expected further down.
    const double s = scene.fitScale() * scene.camera().zoom;
    EXPECT_DOUBLE_EQ(scene.constraintOverlay()->items[0].stroke.width, 1.5 / s);

    rig.canvas.highlightedLine = "w";
    rig.apply();
    EXPECT_TRUE(scene.constraintOverlay()->items[0].highlighted);

    // Redrawn at the new scale when a zoom ends.
    scene.zoom(2, true);
    // Zooming leaves the fit scale alone, so the total scale is exactly doubled. The new width is
    // there at once, before the scene has settled.
    EXPECT_DOUBLE_EQ(scene.constraintOverlay()->items[0].stroke.width, 2.5 / (s * 2));
    // A pinch leaves it for the gesture's end.
    scene.zoom(2, Point{20, 20});
    // The camera's zoom has doubled again by now, yet the stroke still has the width for s * 2.
    EXPECT_DOUBLE_EQ(scene.constraintOverlay()->items[0].stroke.width, 2.5 / (s * 2));

    rig.canvas.lines.clear();
    rig.apply();
    EXPECT_FALSE(scene.constraintOverlay());
    rig.settle();
}

// Sends real wheel and mouse events, so the redraw is tested through the scene's event handling
// and not through direct camera calls.
TEST(SceneConstraintLines, GesturesRedrawTheLinesWhenTheyEndAndDragsWhenTheyAreReleased) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    rig.canvas.lines = {sceneLine("w", {10, 50}, {90, 50}, true)};
    rig.canvas.selection = 1;
    rig.apply();
    // Both helpers read the scene afresh on each call, because the overlay and the camera change
    // between the checks.
    const auto width = [&] { return scene.constraintOverlay()->items[0].stroke.width; };
    const auto scale = [&] { return scene.fitScale() * scene.camera().zoom; };
    // With Control held the wheel zooms. Only the phase differs between the calls, and it is the
    // end phase that brings the redraw.
    const auto wheel = [&](Qt::ScrollPhase phase) {
        QWheelEvent event(QPointF(50, 50), scene.mapToGlobal(QPointF(50, 50)), QPoint(0, 40), QPoint(0, 40),
                          Qt::NoButton, Qt::ControlModifier, phase, false);
        QApplication::sendEvent(&scene, &event);
    };
    wheel(Qt::ScrollUpdate);
    EXPECT_NE(width(), 1.5 / scale());  // drawn at the scale before the scroll
    wheel(Qt::ScrollEnd);
    EXPECT_DOUBLE_EQ(width(), 1.5 / scale());

    // A turn changes the fit scale; the lines follow once the button is up.
    const QPointF from(100, 100);
    QMouseEvent press(QEvent::MouseButtonPress, from, scene.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&scene, &press);
    const QPointF to(160, 100);
    // A move reports no button of its own, but the left one must be listed as held for it to count
    // as a drag.
    QMouseEvent move(QEvent::MouseMove, to, scene.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&scene, &move);
    EXPECT_NE(width(), 1.5 / scale());
    QMouseEvent release(QEvent::MouseButtonRelease, to, scene.mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&scene, &release);
    // The scale is now the one for the turned camera, so this passes only if the release redrew
    // the lines after the last move.
    EXPECT_DOUBLE_EQ(width(), 1.5 / scale());
}
