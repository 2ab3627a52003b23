// The layered scene's frames while a drag turns the stack: drawn fast, in
// straight pieces and from the pictures' nearest pixels, they must show every
// plane where the still frame of the same pose shows it, with no gap between
// the pieces of a plane and no piece blended twice, also where pictures are
// translucent, where planes reach beyond the view and where covered parts are
// cut out of a picture.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <cstdlib>
#include <string>

#include "SceneFixture.h"

using namespace tolvane;
using namespace tolvane::scenetest;

namespace {

// A picture of one colour at a straight alpha.
std::shared_ptr<const ViewImage> paintTestPicture(int width, int height, QColor color, int alpha) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
        picture->pixels[i] = std::uint8_t(color.red());
        picture->pixels[i + 1] = std::uint8_t(color.green());
        picture->pixels[i + 2] = std::uint8_t(color.blue());
        picture->pixels[i + 3] = std::uint8_t(alpha);
    }
    auto image = std::make_shared<ViewImage>();
    image->picture = std::move(picture);
    image->hasAlpha = alpha < 255;
    return image;
}

// A half-transparent window, on it a half-transparent view and an opaque
// one, and an opaque view on top of the first: the pictures blend, so a
// gap or a piece drawn twice changes a colour.
ViewHierarchySnapshot paintTestStack() {
    return sceneSnapshotOf({
        sceneShape(Rect(0, 0, 100, 200), std::nullopt, paintTestPicture(100, 200, Qt::red, 128)),
        sceneShape(Rect(10, 10, 80, 90), 0, paintTestPicture(80, 90, Qt::green, 128)),
        sceneShape(Rect(10, 120, 80, 60), 0, paintTestPicture(80, 60, Qt::blue, 255)),
        sceneShape(Rect(30, 30, 40, 40), 1, paintTestPicture(40, 40, Qt::yellow, 255)),
    });
}

void paintTestMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget.mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// Whether a pixel and its eight neighbours have one colour: away from every
// edge, where the fast frame must match the still one exactly.
bool paintTestInterior(const QImage& image, int x, int y) {
    if (x < 1 || y < 1 || x + 1 >= image.width() || y + 1 >= image.height()) return false;
    const QRgb colour = image.pixel(x, y);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (image.pixel(x + dx, y + dy) != colour) return false;
    return true;
}

int paintTestChannelGap(QRgb a, QRgb b) {
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace

TEST(ScenePaint, ATurningFrameShowsWhatTheStillFrameOfItsPoseShows) {
    const struct {
        const char* name;
        double zoom;
        QPointF drag;  // from the default turned pose
        bool cutOut;   // covered parts cut out of the pictures below
    } poses[] = {
        {"turned a little", 1, {30, 10}, false},
        {"turned far and tilted", 1, {-150, 70}, false},
        {"turned to its back", 1, {260, -20}, false},
        {"zoomed beyond the view", 3, {40, 25}, false},
        {"with covered parts cut out", 1, {-60, 30}, true},
    };
    for (const auto& pose : poses) {
        auto shot = paintTestStack();
        if (pose.cutOut) shot.source = ViewHierarchySnapshot::Source::accessibility;
        SceneRig rig(std::move(shot), QSize(480, 640));
        if (pose.cutOut) {
            ASSERT_FALSE(rig.layout.holes.empty()) << pose.name;
        }
        auto& scene = *rig.scene;
        rig.show();
        if (pose.zoom != 1) scene.zoom(pose.zoom, false);
        const QPointF from(240, 320);
        paintTestMouse(scene, QEvent::MouseButtonPress, from, Qt::LeftButton);
        paintTestMouse(scene, QEvent::MouseMove, from + pose.drag, Qt::LeftButton);
        const QImage turning = scene.grab().toImage().convertToFormat(QImage::Format_RGB32);
        paintTestMouse(scene, QEvent::MouseButtonRelease, from + pose.drag, Qt::NoButton);
        const QImage still = scene.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(turning.size(), still.size());

        const QRgb background = still.pixel(0, 0);
        int compared = 0, differing = 0;
        std::string first;
        for (int y = 0; y < still.height(); ++y)
            for (int x = 0; x < still.width(); ++x) {
                if (!paintTestInterior(still, x, y) || still.pixel(x, y) == background) continue;
                ++compared;
                if (paintTestChannelGap(turning.pixel(x, y), still.pixel(x, y)) <= 2) continue;
                if (first.empty())
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                            QColor(turning.pixel(x, y)).name().toStdString() + " where still " +
                            QColor(still.pixel(x, y)).name().toStdString();
                ++differing;
            }
        EXPECT_GT(compared, 5000) << pose.name;
        EXPECT_EQ(differing, 0) << pose.name << ": first at " << first;
    }
}

// A single half-transparent plane, seen from the front and turned, still and
// while a drag turns it: every pixel well inside its drawn outline has the
// one colour of its picture over the background, across the middle of the
// view as well, so that no row or piece of it is left out or blended twice.
TEST(ScenePaint, APlaneIsOneColourThroughoutItsDrawnOutline) {
    const struct {
        const char* name;
        bool turned;
        QPointF drag;  // none: still
    } poses[] = {
        {"from the front", false, {}},
        {"turned", true, {}},
        {"turned by a drag", true, {-90, 40}},
        {"turned by a drag from the front", false, {70, -30}},
    };
    for (const auto& pose : poses) {
        SceneRig rig(sceneSnapshotOf({sceneShape(Rect(0, 0, 100, 200), std::nullopt,
                                                 paintTestPicture(100, 200, Qt::red, 128))}),
                     QSize(360, 500));
        rig.canvas.content = CanvasContent::contents;
        rig.apply();
        auto& scene = *rig.scene;
        rig.show();
        scene.resetCamera(pose.turned);
        rig.settle();
        const QPointF from(180, 250);
        const bool dragging = !pose.drag.isNull();
        if (dragging) {
            paintTestMouse(scene, QEvent::MouseButtonPress, from, Qt::LeftButton);
            paintTestMouse(scene, QEvent::MouseMove, from + pose.drag, Qt::LeftButton);
        }
        const QImage painted = scene.grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (dragging) paintTestMouse(scene, QEvent::MouseButtonRelease, from + pose.drag, Qt::NoButton);

        // The outline's corners, clockwise on the screen.
        const QPointF corners[] = {rig.seen(0, {0, 0}), rig.seen(0, {100, 0}), rig.seen(0, {100, 200}),
                                   rig.seen(0, {0, 200})};
        double turn = 0;
        for (int i = 0; i < 4; ++i) {
            const QPointF a = corners[i], b = corners[(i + 1) % 4];
            turn += a.x() * b.y() - b.x() * a.y();
        }
        const auto wellInside = [&](QPointF p) {
            for (int i = 0; i < 4; ++i) {
                const QPointF a = corners[i], b = corners[(i + 1) % 4];
                const QPointF edge = b - a;
                const double side = (edge.x() * (p.y() - a.y()) - edge.y() * (p.x() - a.x())) /
                                    std::hypot(edge.x(), edge.y()) * (turn > 0 ? 1 : -1);
                if (side < 2) return false;
            }
            return true;
        };
        const QPointF middle = (corners[0] + corners[2]) / 2;
        const QRgb colour = painted.pixel(middle.toPoint());
        int inside = 0, differing = 0;
        std::string first;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x) {
                if (!wellInside(QPointF(x + 0.5, y + 0.5))) continue;
                ++inside;
                if (paintTestChannelGap(painted.pixel(x, y), colour) <= 2) continue;
                if (first.empty())
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                            QColor(painted.pixel(x, y)).name().toStdString();
                ++differing;
            }
        EXPECT_GT(inside, 5000) << pose.name;
        EXPECT_EQ(differing, 0) << pose.name << ": first at " << first << " where the plane is "
                                << QColor(colour).name().toStdString();
    }
}
