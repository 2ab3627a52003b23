// The folded drawing of a foldable: a real device's looks and the render
// of their art on the shared worker (coalesced, dropped across a hide or a
// change of shape, never repeated after a failure), and a foldable
// simulator's stage painted from its panels' own pictures at the hinge's
// angles, and the fades of a panel going dark and lighting up.
#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "GrayBuffers.h"
#include "QtTestSupport.h"
#include "catalog/DeviceCatalog.h"
#include "foundation/MainQueue.h"
#include "frames/FrameResolution.h"
#include "mirror/FoldedDevice.h"
#include "simulatorengine/SimulatorPanelPictures.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using Look = FoldedDevice::Look;

// A renderer that holds every pass until it is let go, and counts them.
struct GatedRenderer {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int passes = 0;  // passes let through while held
    int calls = 0;
    int running = 0;
    bool throws = false;
    std::optional<std::size_t> missing;  // the job that gets no image

    FoldedDevice::RenderJobs jobs() {
        return [this](const DeviceFrame&, const std::vector<DeviceFrameRenderer::Job>& jobs) {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            tolvane::testing::waitOn(changed, lock, [&] { return open || passes > 0; });
            if (!open) --passes;
            --running;
            ++calls;
            if (throws) throw std::runtime_error("no renderer");
            std::vector<std::shared_ptr<const RGBAImage>> images;
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                auto image = std::make_shared<RGBAImage>();
                image->width = image->height = 2;
                image->pixels.assign(16, 255);
                images.push_back(missing && *missing == i ? nullptr : image);
            }
            return images;
        };
    }
    void hold() {
        std::lock_guard lock(mutex);
        open = false;
    }
    // Lets one pass through and holds the next.
    void letOneThrough() {
        std::lock_guard lock(mutex);
        ++passes;
        changed.notify_all();
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool isRunning() {
        std::lock_guard lock(mutex);
        return running > 0;
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class FoldedDeviceLooks : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApplication(); }
    void TearDown() override {
        renderer.release();
        testing::runEventsUntil([&] { return !folded || !folded->rendering(); });
    }

    GatedRenderer renderer;
    std::unique_ptr<FoldedDevice> folded = std::make_unique<FoldedDevice>(nullptr, nullptr, renderer.jobs());
    // An opened foldable's frame, fitted into a 400 × 600 view.
    DeviceFrame frame = DeviceCatalog::frame(std::string("iPhone19,4"), std::nullopt, false, Size{2007, 2853},
                                             0, false, std::nullopt, std::nullopt, std::nullopt, false);
    Rect content{0, 0, 400, 600};

    DeviceFrameLayout::Placement placement() const {
        const Rect bounds = frame.viewBounds();
        DeviceFrameLayout::Placement p;
        p.frame = frame;
        p.ptPerMM = std::min(340 / bounds.width(), 540 / bounds.height());
        p.center = Point{200, 300};
        p.scale = 1;
        return p;
    }
    FoldedDevice::Screen screen() const {
        const DeviceFrameLayout::Placement p = placement();
        const Rect mm = frame.viewScreen();
        FoldedDevice::Screen s;
        s.rect = Rect(mm.minX() * p.ptPerMM + p.center.x, mm.minY() * p.ptPerMM + p.center.y,
                      mm.width() * p.ptPerMM, mm.height() * p.ptPerMM);
        return s;
    }
    void show(const Look& look, bool animated = false) {
        folded->showLook(look, content, {}, placement(), screen(), animated);
    }
    bool settled() {
        return testing::runEventsUntil([&] { return !folded->rendering() && !renderer.isRunning(); });
    }
};

TEST_F(FoldedDeviceLooks, ANewPoseOfTheSameShapeIsDrawnAfterTheOneInFlightAndOnlyTheNewestFollows) {
    ASSERT_TRUE(frame.foldsInHalf);
    renderer.hold();
    show(Look::open(120, true));
    ASSERT_TRUE(folded->rendering());
    const auto first = *folded->rendering();
    ASSERT_TRUE(testing::runEventsUntil([&] { return renderer.isRunning(); }));
    // Two more poses while the first renders: the one between is never made.
    show(Look::open(100, true));
    show(Look::open(80, true));
    const auto newest = *folded->wanted();
    EXPECT_FALSE(first == newest);
    EXPECT_EQ(*folded->rendering(), first);
    renderer.release();
    ASSERT_TRUE(testing::runEventsUntil([&] { return folded->drawn() && *folded->drawn() == newest; }));
    EXPECT_EQ(renderer.callCount(), 2);
    EXPECT_EQ(folded->shownArtImages(), newest.jobs().size());
    EXPECT_FALSE(folded->showsFlatArt(0));
    EXPECT_FALSE(folded->showsFlatArt(1));
    // Asked for again, the art on screen is not made again.
    folded->request(newest);
    EXPECT_FALSE(folded->rendering());
}

TEST_F(FoldedDeviceLooks, ARenderForAnotherShapeIsDroppedAndTheNewShapeDrawn) {
    renderer.hold();
    show(Look::open(120, true));
    const auto open = *folded->rendering();
    ASSERT_TRUE(testing::runEventsUntil([&] { return renderer.isRunning(); }));
    show(Look::tent());
    EXPECT_EQ(folded->halfCount(), 1u);
    // The open look's pass ends while the tent's waits: nothing of it is
    // put into the tent's layers.
    renderer.letOneThrough();
    ASSERT_TRUE(testing::runEventsUntil([&] { return renderer.callCount() == 1 && folded->rendering() && !(*folded->rendering() == open); }));
    EXPECT_FALSE(folded->drawn());
    EXPECT_EQ(folded->shownArtImages(), 0u);
    renderer.release();
    ASSERT_TRUE(testing::runEventsUntil([&] { return folded->drawn().has_value(); }));
    EXPECT_FALSE(*folded->drawn() == open);
    EXPECT_EQ(*folded->drawn(), *folded->wanted());
    // A tent has no walls, only strips around its screen.
    EXPECT_TRUE(folded->drawn()->walls.empty() || folded->drawn()->walls[0].empty());
    EXPECT_EQ(folded->drawn()->halves.size(), 1u);
}

TEST_F(FoldedDeviceLooks, AHideDuringARenderDropsItsImagesAndAsksForNothingMore) {
    renderer.hold();
    show(Look::open(120, true));
    ASSERT_TRUE(testing::runEventsUntil([&] { return renderer.isRunning(); }));
    const int generation = folded->generation();
    folded->hide();
    EXPECT_FALSE(folded->isActive());
    EXPECT_EQ(folded->generation(), generation + 1);
    renderer.release();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(folded->drawn());
    EXPECT_FALSE(folded->wanted());
    EXPECT_EQ(renderer.callCount(), 1);
    // A hide with nothing shown changes nothing.
    folded->hide();
    EXPECT_EQ(folded->generation(), generation + 1);
}

TEST_F(FoldedDeviceLooks, ARenderThatFailsIsNotTriedAgainUntilAHide) {
    renderer.throws = true;
    show(Look::open(120, true));
    const auto render = *folded->wanted();
    ASSERT_TRUE(testing::runEventsUntil([&] { return folded->failed().has_value(); }));
    EXPECT_EQ(*folded->failed(), render);
    EXPECT_EQ(renderer.callCount(), 1);
    // The flat art stays where rendered strips are missing.
    EXPECT_TRUE(folded->showsFlatArt(0));
    folded->request(render);
    EXPECT_FALSE(folded->rendering());
    show(Look::open(120, true));
    ASSERT_TRUE(settled());
    EXPECT_EQ(renderer.callCount(), 1);

    folded->hide();
    renderer.throws = false;
    show(Look::open(120, true));
    ASSERT_TRUE(testing::runEventsUntil([&] { return folded->drawn().has_value(); }));
    EXPECT_EQ(renderer.callCount(), 2);
}

TEST_F(FoldedDeviceLooks, AHalfMissingAStripImageKeepsItsFlatArtAndTheOtherDoesNot) {
    renderer.missing = 0;  // the first strip of the first half
    show(Look::open(120, true));
    ASSERT_TRUE(testing::runEventsUntil([&] { return folded->drawn().has_value(); }));
    EXPECT_TRUE(folded->showsFlatArt(0));
    EXPECT_FALSE(folded->showsFlatArt(1));
}

TEST_F(FoldedDeviceLooks, OnlyALaterLookMovesAndAFirstOneStandsAtOnce) {
    const auto looks = [&] {
        int moving = 0;
        for (auto* animation : folded->findChildren<QVariantAnimation*>())
            if (animation->objectName() == "look" && animation->state() == QAbstractAnimation::Running)
                ++moving;
        return moving;
    };
    show(Look::open(120, true), true);
    EXPECT_EQ(looks(), 0);
    show(Look::open(90, true), true);
    EXPECT_EQ(looks(), 1);
    // Under way, the drawing is between the two poses; then at the new one.
    const auto during = folded->shownTransforms();
    ASSERT_TRUE(testing::runEventsUntil([&] { return looks() == 0; }));
    const auto after = folded->shownTransforms();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NEAR(after[0].m11, std::cos(45 * M_PI / 180), 1e-9);
    EXPECT_GT(during[0].m11, after[0].m11 - 1e-9);
    folded->hide();
    show(Look::tent(), true);
    EXPECT_EQ(looks(), 0);
}

// ---- The simulator stage

class FoldedDeviceStage : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApplication(); }
    void TearDown() override {
        folded.reset();
        panels.reset();
        testing::runEvents();
    }

    std::shared_ptr<SimulatorPanelPictures> panels = SimulatorPanelPictures::make(
        DeviceModel::PixelSize{2007, 2853}, SimulatorPanelPictures::Settle{0, 0, 0});
    std::unique_ptr<FoldedDevice> folded = std::make_unique<FoldedDevice>(nullptr, panels);
    bool reduced = false;

    // The inner panel 200 × 200 split at x = 200, the cover behind its
    // left half, in a 400 × 400 view.
    FoldedDevice::SimulatorLayout layout() const {
        FoldedDevice::SimulatorLayout l;
        l.turns = 0;
        l.innerLit = true;
        l.hinge = Point{200, 200};
        l.regions = {Rect(100, 100, 100, 200), Rect(200, 100, 100, 200), Rect(100, 100, 100, 200)};
        l.canvas = Rect(0, 0, 400, 400);
        l.fits = true;
        l.depth = 6;
        l.outerRadius = 10;
        l.metal = 0x808080;
        return l;
    }
    void show(const FoldedDevice::SimulatorLayout& l) {
        FoldedDevice::PanelArt inner, cover;
        inner.screen = Rect(100, 100, 200, 200);
        cover.screen = Rect(100, 100, 100, 200);
        FoldedDevice::Screen screen;
        screen.rect = inner.screen;
        folded->showSimulator(l, {inner, cover}, Rect(0, 0, 400, 400), screen, Rect(100, 100, 200, 200));
    }
    QImage painted() const {
        QImage image(400, 400, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        folded->paint(painter);
        return image;
    }
    bool settling() const {
        for (auto* animation : folded->findChildren<QVariantAnimation*>())
            if (animation->objectName() == "settle" && animation->state() == QAbstractAnimation::Running)
                return true;
        return false;
    }
    // How many pixels of the image have this gray (within 3).
    static int pixelsOf(const QImage& image, int gray) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (std::abs(qGray(image.pixel(x, y)) - gray) <= 3 &&
                    qRed(image.pixel(x, y)) == qBlue(image.pixel(x, y)))
                    ++count;
        return count;
    }
};

TEST_F(FoldedDeviceStage, TheHalvesShowTheirPanelsPicturesFoldingAboutTheHinge) {
    panels->receive(testing::grayBuffer(20, 28, 200), true);
    panels->receive(testing::grayBuffer(10, 28, 90), false);
    show(layout());
    folded->poseSimulator(180);
    ASSERT_TRUE(testing::runEventsUntil([&] { return !settling() && pixelsOf(painted(), 200) > 0; }));
    // Flat open: the whole inner panel shows, fitted into the view; the
    // cover faces away.
    const int flat = pixelsOf(painted(), 200);
    EXPECT_GT(flat, 300 * 300 * 0.8);
    EXPECT_EQ(pixelsOf(painted(), 90), 0);

    // Half open: both halves still show the inner panel, foreshortened.
    folded->poseSimulator(100);
    const int half = pixelsOf(painted(), 200);
    EXPECT_GT(half, 0);
    EXPECT_LT(half, flat * 0.9);

    // Closed: the cover stands in front and the inner panel is hidden.
    folded->poseSimulator(0);
    const QImage closed = painted();
    EXPECT_EQ(pixelsOf(closed, 200), 0);
    EXPECT_GT(pixelsOf(closed, 90), 1000);
}

TEST_F(FoldedDeviceStage, APointSeenOnAFoldedHalfIsFoundOnTheFlatScreen) {
    show(layout());
    folded->poseSimulator(180);
    // Flat, the stage is fitted into the view: the middle of the view is
    // the middle of the screen.
    const auto middle = folded->flatPoint(Point{200, 200});
    ASSERT_TRUE(middle);
    EXPECT_NEAR(middle->x, 200, 1e-6);
    EXPECT_NEAR(middle->y, 200, 1e-6);

    // Folded, a point of the right half is drawn somewhere else; seen
    // there, it is found where it lies flat.
    folded->poseSimulator(120);
    const auto turns = folded->shownTransforms();
    const Point flat{260, 150};
    const auto seen = Transform3D::about(Point{200, 200}, turns[1]).project(flat.x, flat.y);
    ASSERT_TRUE(seen);
    EXPECT_GT(std::hypot(seen->x - flat.x, seen->y - flat.y), 5);
    const auto found = folded->flatPoint(*seen);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->x, flat.x, 1e-6);
    EXPECT_NEAR(found->y, flat.y, 1e-6);
    // Off the device, nothing is touched.
    EXPECT_FALSE(folded->flatPoint(Point{5, 5}));
}

TEST_F(FoldedDeviceStage, AHingeMotionPlaysItsAnglesAndEndsWhereItWasGoing) {
    show(layout());
    folded->poseSimulator(180);
    std::vector<double> angles;
    for (int i = 0; i <= 24; ++i) angles.push_back(180 - 2.5 * i);
    folded->animateSimulator(angles, 1.0 / 120, hostMediaTime());
    EXPECT_TRUE(folded->isHingeMoving());
    ASSERT_TRUE(testing::runEventsUntil([&] {
        const auto shown = folded->shownHinge();
        return shown && *shown < 179 && *shown > 121;
    }));
    ASSERT_TRUE(testing::runEventsUntil([&] { return !folded->isHingeMoving(); }));
    EXPECT_EQ(folded->shownHinge(), 120);
    EXPECT_EQ(folded->shownTransforms()[1], layout().transforms(120)[1]);
    // A single angle is a pose.
    folded->animateSimulator({150}, 1.0 / 120, hostMediaTime());
    EXPECT_FALSE(folded->isHingeMoving());
    EXPECT_EQ(folded->shownHinge(), 150);
}

TEST_F(FoldedDeviceStage, APanelGoingDarkBlacksOutAndItsSettledPictureFadesAwayUnlessMotionIsReduced) {
    folded->reducesMotion = [this] { return reduced; };
    show(layout());
    folded->poseSimulator(180);
    const auto fades = [&] {
        int running = 0;
        for (auto* animation : folded->findChildren<QVariantAnimation*>())
            if (animation->objectName() == "settle" && animation->state() == QAbstractAnimation::Running)
                ++running;
        return running;
    };
    ASSERT_TRUE(testing::runEventsUntil([&] { return !settling(); }));
    reduced = true;
    folded->panelWentDark(true);
    folded->panelSettled(true, testing::grayBuffer(20, 28, 50));
    EXPECT_EQ(fades(), 0);

    reduced = false;
    folded->panelWentDark(true);
    EXPECT_EQ(fades(), 2);  // both inner halves
    ASSERT_TRUE(testing::runEventsUntil([&] { return pixelsOf(painted(), 0) > 300 * 300 * 0.8; }));
    // The panel lights up: the picture it showed before fades out over the
    // new one, and is gone at the end.
    panels->receive(testing::grayBuffer(20, 28, 200), true);
    folded->panelSettled(true, testing::grayBuffer(20, 28, 50));
    ASSERT_TRUE(testing::runEventsUntil([&] { return pixelsOf(painted(), 50) > 1000; }));
    ASSERT_TRUE(testing::runEventsUntil([&] { return fades() == 0; }));
    const QImage after = painted();
    EXPECT_EQ(pixelsOf(after, 50), 0);
}

}  // namespace
}  // namespace tolvane
