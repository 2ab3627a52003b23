// The canvas's tiles and their decorations over a real app model: the name
// tag from the device record, the name the canvas remembered or "Not
// Connected"; the selection's tag, grip and ring; the status overlay that
// follows the mirror's phase; clicks in a tile's margin falling through to
// the device below; a mirror reporting its natural size to the canvas; and
// the dots' spacing as the canvas zooms.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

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

// The steps of a moving board count as coming only briefly, which a loaded
// machine's events may outlast: what has to happen while they do is tried
// again until it does, for up to a minute.
class StepTries {
  public:
    bool left() const { return std::chrono::steady_clock::now() < giveUp_; }

  private:
    std::chrono::steady_clock::time_point giveUp_ = std::chrono::steady_clock::now() + std::chrono::minutes(1);
};

struct CanvasTileViewFixture : CanvasViewFixture {
    CanvasTileViewFixture() : CanvasViewFixture(QSize(900, 700), true) {}

    // Waits until the view has caught up with the model.
    void settle() {
        runEvents();
        runEvents();
    }

    // Whether the tile's art is rendered for its layout and no steps go on.
    static bool artSettled(CanvasTileView* tile) {
        const auto& art = tile->screen()->frameOverlay();
        return tile->screen()->isFramed() && art.isReady() && !art.rendering() && !art.pending() &&
               art.shown() && !art.isStepping();
    }

    // The board shown with one framed tile whose screen shows `picture`
    // (130 × 281 points: large enough for its frame): the tile measured for
    // the picture and its art rendered.
    CanvasTileView* framedTile(std::shared_ptr<RGBAImage> picture) {
        rig->model->setShowDeviceFrame(true);
        auto session = rig->place("PHONE-A", "Desk iPhone", {0, 0});
        show();
        auto* tile = view->tile("PHONE-A");
        if (!tile || !tile->screen()) return nullptr;
        const Size pixels{double(picture->width), double(picture->height)};
        rig->display("PHONE-A", std::move(picture));
        const bool ready = runEventsUntil([&] {
            const Size fitting = tile->screen()->fittingSize(0, 1);
            return session->pointScale().get() == 3.0 && tile->screen()->geometry().framePixels == pixels &&
                   rig->canvas()->item("PHONE-A")->size == Size{fitting.width - 56, fitting.height - 56} &&
                   artSettled(tile);
        });
        return ready ? tile : nullptr;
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

// A tile smaller than its margins has no room for its card: the card gets
// none, in the tile, rather than a place at the integers' end.
TEST_F(CanvasTileViewFixture, ATileSmallerThanItsMarginsGivesItsCardNoRoom) {
    rig->place("PHONE-B", "Lab iPhone", {0, 0}, false);
    show();
    auto* tile = view->tile("PHONE-B");
    ASSERT_TRUE(tile && tile->placeholder());
    tile->resize(20, 20);
    const QRect card = tile->placeholder()->geometry();
    EXPECT_TRUE(card.isEmpty()) << card.x() << "," << card.y() << " " << card.width() << "×" << card.height();
    EXPECT_GE(card.x(), 0);
    EXPECT_GE(card.y(), 0);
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
    const auto settled = [&] { return artSettled(tile); };
    // The picture's size and point scale taken, the tile measured.
    ASSERT_TRUE(runEventsUntil([&] {
        const Size fitting = tile->screen()->fittingSize(0, 1);
        return session->pointScale().get() == 3.0 &&
               tile->screen()->geometry().framePixels == Size{390, 843} &&
               rig->canvas()->item("PHONE-A")->size == Size{fitting.width - 56, fitting.height - 56};
    }));
    ASSERT_TRUE(runEventsUntil(settled));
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

    ASSERT_TRUE(runEventsUntil(settled));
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
    return paintedPicture(width, height,
                          [](int x, int) { return x % 2 ? QColor(Qt::white) : QColor(Qt::black); });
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

TEST_F(CanvasTileViewFixture, ATilesPictureIsSampledTheFastWayWhileTheBoardMovesAndSmoothlyOnceItStops) {
    auto* tile = framedTile(tileStripes(390, 843));
    ASSERT_TRUE(tile);
    auto& art = tile->screen()->frameOverlay();
    const Point middle = rig->canvas()->viewport().center();
    EXPECT_GT(tileGreyShare(tile->screen()->grab().toImage()), 0.3) << "smooth before the motion";

    // A zoom lays the tile out again at every step, a pan only moves it;
    // without its frame no art is rendered once the steps stop either.
    const auto pan = [&] { rig->canvas()->pan({3, 2}); };
    const std::vector<std::tuple<const char*, bool, std::function<void()>>> motions{
        {"zoom", true, [&] { rig->canvas()->zoom(1.05, middle); }},
        {"pan", true, pan},
        {"pan without the frame", false, pan},
    };
    for (const auto& [name, framed, step] : motions) {
        SCOPED_TRACE(name);
        rig->model->setShowDeviceFrame(framed);
        ASSERT_TRUE(runEventsUntil([&, framed = framed] {
            return tile->screen()->isFramed() == framed && !art.isStepping() && !art.rendering() &&
                   !art.pending();
        }));
        // A step, then a paint while the steps still count as coming (a
        // paint the machine delays past that is tried again with the next
        // step).
        bool paintedWhileStepping = false;
        for (const StepTries tries; tries.left() && !paintedWhileStepping;) {
            step();
            if (!art.isStepping()) continue;
            const QImage shown = tile->screen()->grab().toImage();
            if (!art.isStepping()) continue;
            paintedWhileStepping = true;
            EXPECT_LT(tileGreyShare(shown), 0.1) << "the fast way while stepping";
        }
        ASSERT_TRUE(paintedWhileStepping);

        // Once the steps stop, the picture is painted again by itself,
        // smoothly.
        TilePaintWatch painted(tile->screen(), [&] { return !art.isStepping(); });
        ASSERT_TRUE(runEventsUntil([&] { return !art.isStepping(); }));
        EXPECT_TRUE(runEventsUntil([&] { return painted.seen; })) << "no paint after the steps";
        EXPECT_GT(tileGreyShare(tile->screen()->grab().toImage()), 0.3) << "smooth once the steps stop";
    }
}

namespace {

// A picture of four colours, one a quarter.
std::shared_ptr<RGBAImage> tileQuarters(int width, int height, const std::array<QColor, 4>& colours) {
    return paintedPicture(width, height, [&](int x, int y) {
        return colours[std::size_t((y >= height / 2) * 2 + (x >= width / 2))];
    });
}

// Whether every pixel of `area` in `image` is `colour`, give or take.
bool allNear(const QImage& image, const QRect& area, const QColor& colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!coloursNear(image.pixelColor(x, y), colour, 40)) return false;
    return true;
}

// The first column of `row` from `left` that is nearer `to` than `from`.
int firstColumnOf(const QImage& image, int row, int left, int right, const QColor& to) {
    for (int x = left; x <= right; ++x)
        if (coloursNear(image.pixelColor(x, row), to, 60)) return x;
    return -1;
}

}  // namespace

TEST_F(CanvasTileViewFixture, WhatAZoomsStepPaintsOfThePictureLiesWhereTheSettledPaintHasIt) {
    const std::array<QColor, 4> colours{QColor(220, 30, 20), QColor(20, 60, 230), QColor(30, 200, 40),
                                        QColor(240, 220, 30)};
    auto* tile = framedTile(tileQuarters(390, 843, colours));
    ASSERT_TRUE(tile);
    auto& art = tile->screen()->frameOverlay();
    const Point middle = rig->canvas()->viewport().center();

    // Painted while stepping: whole, and through a region of two bands with
    // a gap (as a step's region comes), the gap left alone.
    const QColor untouched(255, 0, 255);
    QImage stepped, inBands;
    QRegion region;
    for (const StepTries tries; tries.left() && stepped.isNull();) {
        rig->canvas()->zoom(1.07, middle);
        // The view takes the step.
        runEvents();
        if (!art.isStepping()) continue;
        const Rect screen = tile->screen()->screenRect();
        const int gapTop = int(screen.minY() + screen.height() / 3), gapBottom = gapTop + 12;
        const QSize size = tile->screen()->size();
        region = QRegion(0, 0, size.width(), gapTop) +
                 QRegion(0, gapBottom, size.width(), size.height() - gapBottom);
        QImage parts(size, QImage::Format_ARGB32_Premultiplied);
        parts.fill(untouched);
        tile->screen()->render(&parts, QPoint(), region);
        const QImage whole =
            tile->screen()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!art.isStepping()) continue;
        stepped = whole;
        inBands = parts;
    }
    ASSERT_FALSE(stepped.isNull());
    ASSERT_EQ(region.rectCount(), 2);
    ASSERT_TRUE(runEventsUntil([&] { return artSettled(tile); }));
    const QImage settled =
        tile->screen()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(settled.size(), stepped.size());

    const Rect s = tile->screen()->screenRect();
    const QRectF screen(s.minX(), s.minY(), s.width(), s.height());
    for (int quarter = 0; quarter < 4; ++quarter) {
        SCOPED_TRACE(quarter);
        // A box about the quarter's middle, half its size each way.
        const QPointF centre(screen.left() + screen.width() * (quarter % 2 ? 0.75 : 0.25),
                             screen.top() + screen.height() * (quarter / 2 ? 0.75 : 0.25));
        const QRect box = QRectF(centre - QPointF(screen.width() / 8, screen.height() / 8),
                                 QSizeF(screen.width() / 4, screen.height() / 4))
                              .toAlignedRect();
        const QColor& colour = colours[std::size_t(quarter)];
        EXPECT_TRUE(allNear(settled, box, colour)) << "settled";
        EXPECT_TRUE(allNear(stepped, box, colour)) << "stepped";
        for (const QRect& part : region) EXPECT_TRUE(allNear(inBands, box & part, colour)) << "in bands";
    }
    // The quarters meet in the same column, to a pixel.
    for (const double along : {0.25, 0.75}) {
        const int row = int(screen.top() + screen.height() * along);
        const QColor& right = colours[along < 0.5 ? 1 : 3];
        const int left = int(screen.left()) + 4, end = int(screen.right()) - 4;
        const int settledEdge = firstColumnOf(settled, row, left, end, right);
        ASSERT_GT(settledEdge, left);
        EXPECT_NEAR(firstColumnOf(stepped, row, left, end, right), settledEdge, 1);
    }
    // The gap between the region's bands is left as it was.
    const QRect gap = (QRegion(QRect(QPoint(0, 0), inBands.size())) - region).boundingRect();
    ASSERT_FALSE(gap.isEmpty());
    EXPECT_TRUE(allNear(inBands, gap, untouched));
}

TEST_F(CanvasTileViewFixture, APictureThatComesWhileTheBoardMovesWaitsForTheNextStepOrADisplayPeriod) {
    auto* tile = framedTile(halvesPicture(390, 843, QColor(220, 30, 20), QColor(20, 60, 230)));
    ASSERT_TRUE(tile);
    auto& art = tile->screen()->frameOverlay();
    using Clock = std::chrono::steady_clock;
    int paints = 0;
    Clock::time_point painted;
    TilePaintWatch counted(tile->screen(), [&] {
        ++paints;
        painted = Clock::now();
        return true;
    });

    // When the layer shows each picture, on the thread that shows it.
    std::atomic<Clock::rep> shownAt{0};
    const Connection shownWatch = rig->surfaces.at("PHONE-A")->layer()->shownChanged.connect(
        [&] { shownAt = Clock::now().time_since_epoch().count(); });

    // A new picture right after a step's paint, while the board still counts
    // as moving: it is painted by itself (no further step comes), but not
    // before a display period has passed since the layer showed it (a
    // machine that is slow to paint is only ever late, and a paint the
    // steps outlast is tried again).
    bool heldWhileStepping = false;
    const StepTries tries;
    for (int attempt = 0; tries.left() && !heldWhileStepping; ++attempt) {
        const int before = paints;
        rig->canvas()->pan({4, 0});
        if (!runEventsUntil([&] { return paints > before; })) break;
        runEvents();
        if (!art.isStepping()) continue;
        const bool even = attempt % 2 == 0;
        const int shownBefore = paints;
        rig->display("PHONE-A", halvesPicture(390, 843, even ? QColor(30, 200, 40) : QColor(220, 30, 20),
                                              QColor(20, 60, 230)));
        ASSERT_TRUE(runEventsUntil([&] { return paints > shownBefore; }))
            << "the new picture was never painted";
        const auto waited = painted - Clock::time_point(Clock::duration(shownAt.load()));
        if (!art.isStepping()) continue;
        heldWhileStepping = true;
        EXPECT_GE(waited, std::chrono::milliseconds(12)) << "painted at once, not with the next step";
    }
    EXPECT_TRUE(heldWhileStepping);
}

TEST_F(CanvasTileViewFixture, AStepPaintsTheDeviceAroundItsScreenAsAStillPaintDoes) {
    auto* tile = framedTile(halvesPicture(390, 843, QColor(220, 30, 20), QColor(20, 60, 230)));
    ASSERT_TRUE(tile);
    auto& art = tile->screen()->frameOverlay();
    const QImage still = tile->screen()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A step that doesn't move the device within its view (the board moved
    // under it): only the way the paint is made differs.
    QImage stepped;
    for (const StepTries tries; tries.left() && stepped.isNull();) {
        art.noteStep();
        const QImage shown = tile->screen()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (art.isStepping()) stepped = shown;
    }
    ASSERT_FALSE(stepped.isNull());
    ASSERT_EQ(stepped.size(), still.size());
    // Outside the screen: the shadow, the body and the art over it.
    const Rect s = tile->screen()->screenRect();
    const QRect screen =
        QRectF(s.minX(), s.minY(), s.width(), s.height()).toAlignedRect().adjusted(-1, -1, 1, 1);
    int around = 0, differing = 0;
    for (int y = 0; y < still.height(); ++y)
        for (int x = 0; x < still.width(); ++x) {
            if (screen.contains(x, y)) continue;
            ++around;
            differing += !coloursNear(still.pixelColor(x, y), stepped.pixelColor(x, y), 24);
        }
    EXPECT_LT(differing, around / 200) << differing << " of " << around << " pixels differ";
}
