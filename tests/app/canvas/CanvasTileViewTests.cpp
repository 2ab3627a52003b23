// The canvas's tiles and their decorations over a real app model: the name
// tag from the device record, the name the canvas remembered or "Not
// Connected"; the selection's tag, grip and ring; the status overlay that
// follows the mirror's phase; clicks in a tile's margin falling through to
// the device below; a mirror reporting its natural size to the canvas; and
// the dots' spacing as the canvas zooms.
#include <gtest/gtest.h>

#include <cmath>

#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>

#include <memory>

#include "CanvasRig.h"
#include "MirrorViewPictures.h"
#include "canvas/CanvasDotsView.h"
#include "canvas/CanvasGripView.h"
#include "canvas/CanvasRingView.h"
#include "canvas/CanvasTagView.h"
#include "canvas/CanvasTilePlaceholder.h"
#include "canvas/CanvasTileView.h"
#include "canvas/DeviceCanvasView.h"
#include "common/Theme.h"
#include "mirror/DeviceScreenView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct CanvasTileViewFixture : CanvasViewFixture {
    CanvasTileViewFixture() : CanvasViewFixture(QSize(900, 700), true) {}

    // Waits until the view has caught up with the model.
    void settle() {
        runEvents();
        runEvents();
    }
};

}  // namespace

TEST_F(CanvasTileViewFixture, TheTagNamesTheDeviceElseTheRememberedNameElseNotConnected) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->canvas()->add("GONE-1", {120, 260}, 1, std::string("Old iPad"));
    rig->canvas()->add("GONE-2", {120, 260}, 1, std::nullopt);
    show();
    // At actual size every tag has room for its whole name.
    rig->canvas()->set(1, {450, 350}, false, true);
    struct Case {
        const char* udid;
        QString tag;
    };
    for (const Case& c :
         {Case{"PHONE-A", "Desk iPhone"}, Case{"GONE-1", "Old iPad"}, Case{"GONE-2", "Not Connected"}}) {
        SCOPED_TRACE(c.udid);
        auto* tile = view->tile(c.udid);
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->nameTag()->name(), c.tag);
        EXPECT_EQ(tile->nameTag()->label()->text(), c.tag);
        EXPECT_EQ(tile->nameTag()->accessibleName(), c.tag);
        // Centred in the top margin.
        const QRect tag = tile->nameTag()->geometry();
        EXPECT_EQ(tag.top(), 3);
        EXPECT_EQ(tag.height(), 20);
        EXPECT_LE(std::abs(tag.center().x() - tile->rect().center().x()), 1);
    }
    // The record's name wins once the device is listed again.
    rig->model->registry()->store(canvasPhone("GONE-1", "New iPad"));
    ASSERT_TRUE(runEventsUntil([&] { return view->tile("GONE-1")->nameTag()->name() == "New iPad"; }));

    // A long name is cut at its tail inside a tag no wider than the tile less 4.
    rig->model->registry()->store(canvasPhone("PHONE-A", std::string(80, 'W') + " the end"));
    auto* tile = view->tile("PHONE-A");
    ASSERT_TRUE(runEventsUntil([&] { return tile->nameTag()->name().endsWith("the end"); }));
    EXPECT_EQ(tile->nameTag()->width(), tile->width() - 4);
    EXPECT_TRUE(tile->nameTag()->label()->text().endsWith(QChar(0x2026)));
    EXPECT_LE(tile->nameTag()->label()->geometry().right(), tile->nameTag()->width() - 8);
}

TEST_F(CanvasTileViewFixture, TheSelectedTileShowsItsGripAndAPlaceholderAlsoItsRing) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {350, 0}, false);
    show();
    auto* mirrored = view->tile("PHONE-A");
    auto* placeholder = view->tile("PHONE-B");
    ASSERT_TRUE(mirrored->screen());
    ASSERT_TRUE(placeholder->placeholder());
    EXPECT_FALSE(mirrored->grip()->isVisible());
    EXPECT_FALSE(mirrored->nameTag()->isSelected());

    rig->model->select(std::string("PHONE-A"));
    ASSERT_TRUE(runEventsUntil([&] { return mirrored->isSelected(); }));
    EXPECT_TRUE(mirrored->nameTag()->isSelected());
    EXPECT_TRUE(mirrored->grip()->isVisible());
    EXPECT_FALSE(mirrored->ring()->isVisible());  // the mirror draws its own
    EXPECT_EQ(mirrored->grip()->geometry(), QRect(mirrored->width() - 26, mirrored->height() - 26, 16, 16));

    rig->model->select(std::string("PHONE-B"));
    ASSERT_TRUE(runEventsUntil([&] { return placeholder->isSelected(); }));
    EXPECT_FALSE(mirrored->grip()->isVisible());
    EXPECT_FALSE(mirrored->nameTag()->isSelected());
    EXPECT_TRUE(placeholder->grip()->isVisible());
    EXPECT_TRUE(placeholder->ring()->isVisible());
    // The accent line 5.25 points outside the placeholder's card, and the
    // tag filled with the accent colour.
    const QColor accent = Theme::color(Theme::Color::accent);
    const QImage image = placeholder->grab().toImage();
    const int ringX = 28 - 5;  // the line's middle, 5.25 points out from the content
    EXPECT_TRUE(coloursNear(image.pixelColor(ringX, placeholder->height() / 2), accent, 40));
    EXPECT_FALSE(coloursNear(image.pixelColor(ringX - 4, placeholder->height() / 2), accent, 40));
    const QRect tag = placeholder->nameTag()->geometry();
    EXPECT_TRUE(coloursNear(image.pixelColor(tag.left() + 4, tag.center().y()), accent, 40));
}

TEST_F(CanvasTileViewFixture, TheStatusOverlayFollowsTheMirrorsPhase) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    auto* tile = view->tile("PHONE-A");
    // Without a maker of overlays there is none.
    ASSERT_TRUE(rig->report("PHONE-A", EngineStatus::Phase::connecting));
    settle();
    EXPECT_FALSE(tile->status());

    int made = 0;
    view->statusView = [&](const std::shared_ptr<DeviceSession>& session, QWidget* parent) -> QWidget* {
        ++made;
        auto* label = new QLabel(QString::fromStdString(session->udid), parent);
        return label;
    };
    ASSERT_TRUE(rig->report("PHONE-A", EngineStatus::Phase::preparing));
    ASSERT_TRUE(runEventsUntil([&] { return tile->status() != nullptr; }));
    EXPECT_EQ(tile->statusPhase(), EngineStatus::Phase::preparing);
    EXPECT_EQ(tile->status()->geometry(), tile->rect().adjusted(28, 28, -28, -28));
    // Above the screen, below the tag.
    const auto children = tile->children();
    EXPECT_GT(children.indexOf(tile->status()), children.indexOf(tile->screen()));
    EXPECT_LT(children.indexOf(tile->status()), children.indexOf(tile->nameTag()));

    // The same phase again keeps it; another phase makes a new one.
    view->syncTiles();
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(rig->report("PHONE-A", EngineStatus::Phase::failed));
    ASSERT_TRUE(runEventsUntil([&] { return tile->statusPhase() == EngineStatus::Phase::failed; }));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(tile->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

    ASSERT_TRUE(rig->report("PHONE-A", EngineStatus::Phase::streaming));
    ASSERT_TRUE(runEventsUntil([&] { return tile->status() == nullptr; }));
    EXPECT_EQ(tile->statusPhase(), std::nullopt);
}

TEST_F(CanvasTileViewFixture, AClickInATilesMarginFallsThroughToTheDeviceBelow) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {0, 0});
    show();
    ASSERT_TRUE(runEventsUntil([&] {
        return rig->canvas()->item("PHONE-A")->size != Size{120, 260} &&
               rig->canvas()->item("PHONE-B")->size != Size{120, 260};
    }));
    settle();
    // The front tile's right edge lies over the one behind: moved so that
    // its left margin covers the middle of the other's screen.
    auto* back = view->tile("PHONE-A");
    auto* front = view->tile("PHONE-B");
    const Rect backScreen = back->screen()->screenRect();
    const QPoint target =
        back->screen()->mapTo(view.get(), QPoint(int(backScreen.midX()), int(backScreen.midY())));
    const auto frontItem = *rig->canvas()->item("PHONE-B");
    const double zoom = view->shownZoom();
    // Put the front tile's left edge 10 points left of the target.
    const double frontLeftInView = target.x() - 10;
    const double canvasLeft = (frontLeftInView + 28 - view->shownOffset().x) / zoom;
    rig->canvas()->move("PHONE-B", {canvasLeft + frontItem.frame().width() / 2, frontItem.center.y});
    runEvents();
    settle();
    ASSERT_TRUE(front->geometry().contains(target));
    ASSERT_FALSE(front->answers(front->mapFromParent(target)));

    QWidget* hit = view->hitTest(target);
    EXPECT_TRUE(hit == back || back->isAncestorOf(hit));
    // Qt's own delivery agrees: the front tile's margin takes no click.
    QWidget* delivered = view->childAt(target);
    EXPECT_TRUE(delivered == back || back->isAncestorOf(delivered));
    // And a real click there touches the device behind.
    const auto touches = [&](const std::string& udid) {
        int count = 0;
        for (const auto& call : rig->engines.at(udid)->calls())
            if (call.kind == "touch") ++count;
        return count;
    };
    QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {}, target);
    ASSERT_TRUE(runEventsUntil([&] { return touches("PHONE-A") >= 2; }));
    EXPECT_EQ(touches("PHONE-B"), 0);

    // Near the front device (4 points out from its content) the front tile
    // answers; its tag does too.
    const QPoint nearFront = front->mapTo(view.get(), QPoint(25, front->height() / 2));
    EXPECT_TRUE(front->answers(front->mapFromParent(nearFront)));
    QWidget* frontHit = view->hitTest(nearFront);
    EXPECT_TRUE(frontHit == front || front->isAncestorOf(frontHit));
    const QPoint onTag = front->mapTo(view.get(), front->nameTag()->geometry().center());
    EXPECT_EQ(view->hitTest(onTag), front->nameTag());
    // The grip answers only while shown.
    const QPoint onGrip = front->mapTo(view.get(), front->grip()->geometry().center());
    EXPECT_FALSE(front->answers(front->mapFromParent(onGrip)));
    rig->model->select(std::string("PHONE-B"));
    ASSERT_TRUE(runEventsUntil([&] { return front->grip()->isVisible(); }));
    EXPECT_EQ(view->hitTest(onGrip), front->grip());
    EXPECT_EQ(view->childAt(onGrip), front->grip());
    // Away from every tile: the canvas itself.
    EXPECT_EQ(view->hitTest(QPoint(5, 5)), view.get());
}

TEST_F(CanvasTileViewFixture, AnAttachedMirrorReportsItsNaturalSizeToTheCanvas) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    auto* tile = view->tile("PHONE-A");
    ASSERT_TRUE(tile->screen());
    ASSERT_TRUE(runEventsUntil([&] { return rig->canvas()->item("PHONE-A")->size != Size{120, 260}; }));
    const Size fitting = tile->screen()->fittingSize(tile->screen()->effectiveTurns(), 1);
    EXPECT_EQ(rig->canvas()->item("PHONE-A")->size, (Size{fitting.width - 56, fitting.height - 56}));
}

TEST_F(CanvasTileViewFixture, TheDotsKeepTheirSpacingAsTheCanvasZooms) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    struct Case {
        double zoom;
        double spacing;
    };
    for (const Case& c : {Case{0.2, 32}, Case{1, 40}, Case{2, 40}, Case{0.5, 20}}) {
        SCOPED_TRACE(c.zoom);
        rig->canvas()->set(c.zoom, {13, 7}, false, true);
        ASSERT_TRUE(view->dots()->dots());
        EXPECT_DOUBLE_EQ(view->dots()->dots()->spacing, c.spacing);
        EXPECT_EQ(view->dots()->geometry(), view->rect());
    }
    // A dot lies on the lattice through the offset.
    rig->canvas()->set(1, {13, 7}, false, true);
    const auto dots = *view->dots()->dots();
    EXPECT_DOUBLE_EQ(dots.phase.x, 13 - 40);
    EXPECT_DOUBLE_EQ(dots.phase.y, 7 - 40);
    EXPECT_TRUE(view->dots()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The device's natural size follows its picture: a first picture is
// measured, and while the device turns its screen keeps its frame and is
// not measured; once the turn settles the canvas hears of the turned size.
TEST_F(CanvasTileViewFixture, APictureAndATurnAreMeasuredOnceTheScreenHasTakenThem) {
    auto session = rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    auto* tile = view->tile("PHONE-A");
    ASSERT_TRUE(runEventsUntil([&] { return rig->canvas()->item("PHONE-A")->size != Size{120, 260}; }));
    // 90 × 195 pixels at 3 pixels a point: 30 × 65 points inside its bezel.
    rig->display("PHONE-A", halvesPicture(90, 195, QColor(220, 30, 20), QColor(20, 60, 230)));
    // The picture's size and its point scale may reach the screen one after
    // the other; the tile's size follows each, ending on the pair's.
    const auto measuredNow = [&] {
        const Size fitting = tile->screen()->fittingSize(0, 1);
        return Size{fitting.width - 56, fitting.height - 56};
    };
    ASSERT_TRUE(runEventsUntil([&] {
        return session->pointScale().get() == 3.0 &&
               tile->screen()->geometry().framePixels == Size{90, 195} &&
               tile->screen()->geometry().pointScale == 3.0 &&
               rig->canvas()->item("PHONE-A")->size == measuredNow();
    })) << rig->canvas()->item("PHONE-A")->size.width
        << " × " << rig->canvas()->item("PHONE-A")->size.height;
    const Size upright = rig->canvas()->item("PHONE-A")->size;
    ASSERT_GT(upright.height, upright.width);

    rig->engines.at("PHONE-A")->bodyTurns = 1;
    session->updateGeometry();
    ASSERT_TRUE(runEventsUntil([&] { return tile->screen()->isTurning(); }));
    const QRect during = tile->screen()->QWidget::geometry();
    view->syncTiles();
    runEvents();
    if (tile->screen()->isTurning()) {
        EXPECT_EQ(rig->canvas()->item("PHONE-A")->size, upright);
        EXPECT_EQ(tile->screen()->QWidget::geometry(), during);
    }
    ASSERT_TRUE(runEventsUntil([&] { return !tile->screen()->isTurning(); }));
    // The turned size comes once the turn has settled (a loaded machine may
    // show a size on the way first).
    Size turned = upright;
    EXPECT_TRUE(runEventsUntil([&] {
        turned = rig->canvas()->item("PHONE-A")->size;
        return std::abs(turned.width - upright.height) <= 1 && std::abs(turned.height - upright.width) <= 1;
    })) << turned.width
        << " × " << turned.height;
    EXPECT_EQ(tile->screen()->QWidget::geometry(), tile->rect());
}

// A zoom comes a step every display period. A framed tile whose art is in
// keeps it (stretched) through the steps instead of rendering the first
// step's size, and renders once they stop, at the size it is drawn at then.
TEST_F(CanvasTileViewFixture, AFramedTilesArtIsRenderedWhenTheZoomsStepsStop) {
    rig->model->setShowDeviceFrame(true);
    auto session = rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    auto* tile = view->tile("PHONE-A");
    ASSERT_TRUE(tile && tile->screen());
    // 130 × 281 points: large enough on the board for its frame.
    rig->display("PHONE-A", halvesPicture(390, 843, QColor(220, 30, 20), QColor(20, 60, 230)));
    auto& art = tile->screen()->frameOverlay();
    const auto artSettled = [&] {
        return tile->screen()->isFramed() && art.isReady() && !art.rendering() && !art.pending() &&
               art.shown();
    };
    // The picture's size and point scale taken, the tile measured.
    ASSERT_TRUE(runEventsUntil([&] {
        const Size fitting = tile->screen()->fittingSize(0, 1);
        return session->pointScale().get() == 3.0 &&
               tile->screen()->geometry().framePixels == Size{390, 843} &&
               rig->canvas()->item("PHONE-A")->size == Size{fitting.width - 56, fitting.height - 56};
    }));
    ASSERT_TRUE(runEventsUntil(artSettled));
    const auto before = *art.shown();
    const Point middle = rig->canvas()->viewport().center();

    rig->canvas()->zoom(1.1, middle);
    EXPECT_FALSE(art.rendering());
    ASSERT_TRUE(art.pending());
    EXPECT_NE(*art.pending(), before);
    EXPECT_EQ(art.shown(), before);
    for (int step = 0; step < 5; ++step) rig->canvas()->zoom(1.1, middle);
    EXPECT_FALSE(art.rendering());
    ASSERT_TRUE(art.pending());

    ASSERT_TRUE(runEventsUntil(artSettled));
    EXPECT_NE(*art.shown(), before);
    // The art was made for the tiles it is drawn in now.
    const auto layers = art.artLayers();
    ASSERT_FALSE(layers.empty());
    const double scale = tile->screen()->devicePixelRatioF();
    for (const auto& layer : layers) {
        if (layer.hidden) continue;
        EXPECT_NEAR(layer.image.width(), layer.frame.width() * scale, 2);
        EXPECT_NEAR(layer.image.height(), layer.frame.height() * scale, 2);
    }
}

namespace {

// One-pixel columns of black and white: sampled smoothly at another scale
// they turn grey, sampled the fast way they stay black or white.
std::shared_ptr<RGBAImage> tileStripes(int width, int height) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture->pixels.data() + y * picture->bytesPerRow() + 4 * x;
            p[0] = p[1] = p[2] = x % 2 ? 255 : 0;
            p[3] = 255;
        }
    return picture;
}

// The share of a block in the middle of the picture that is grey rather
// than black or white.
double tileGreyShare(const QImage& picture) {
    int grey = 0, all = 0;
    const QPoint middle = picture.rect().center();
    for (int y = middle.y() - 10; y < middle.y() + 10; ++y)
        for (int x = middle.x() - 10; x < middle.x() + 10; ++x) {
            const int level = qGray(picture.pixel(x, y));
            grey += level > 50 && level < 205;
            ++all;
        }
    return double(grey) / all;
}

// Notes whether the widget was painted while `counts` held.
struct TilePaintWatch : QObject {
    TilePaintWatch(QWidget* widget, std::function<bool()> counts) : counts_(std::move(counts)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && counts_()) seen = true;
        return false;
    }
    bool seen = false;

  private:
    std::function<bool()> counts_;
};

}  // namespace

TEST_F(CanvasTileViewFixture, ATilesPictureIsSampledTheFastWayWhileAZoomStepsAndSmoothlyOnceItStops) {
    rig->model->setShowDeviceFrame(true);
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    auto* tile = view->tile("PHONE-A");
    ASSERT_TRUE(tile && tile->screen());
    rig->display("PHONE-A", tileStripes(390, 843));
    auto& art = tile->screen()->frameOverlay();
    ASSERT_TRUE(runEventsUntil([&] {
        return tile->screen()->isFramed() && art.isReady() && !art.rendering() && !art.pending() &&
               art.shown();
    }));
    const Point middle = rig->canvas()->viewport().center();
    EXPECT_GT(tileGreyShare(tile->screen()->grab().toImage()), 0.3) << "smooth before the zoom";

    // A step, then a paint while the steps still count as coming (a paint
    // the machine delays past that is tried again with the next step).
    bool paintedWhileStepping = false;
    for (int step = 0; step < 20 && !paintedWhileStepping; ++step) {
        rig->canvas()->zoom(1.05, middle);
        if (!art.isStepping()) continue;
        const QImage shown = tile->screen()->grab().toImage();
        if (!art.isStepping()) continue;
        paintedWhileStepping = true;
        EXPECT_LT(tileGreyShare(shown), 0.1) << "the fast way while stepping";
    }
    ASSERT_TRUE(paintedWhileStepping);

    // Once the steps stop, the picture is painted again by itself, smoothly.
    TilePaintWatch painted(tile->screen(), [&] { return !art.isStepping(); });
    ASSERT_TRUE(runEventsUntil([&] { return !art.isStepping(); }));
    EXPECT_TRUE(runEventsUntil([&] { return painted.seen; })) << "no paint after the steps";
    EXPECT_GT(tileGreyShare(tile->screen()->grab().toImage()), 0.3) << "smooth once the steps stop";
}
