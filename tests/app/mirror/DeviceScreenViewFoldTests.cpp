// A foldable in the mirror view, drawn folded over a real app model with
// the real catalogue frames and renderer: a real one held half open in its
// frame (the very ends of the hinge's range drawn flat), clicked where its
// folded picture shows; a phone standing in StandBy drawn as a tent, only
// with its frame; a foldable simulator on its stage, whose hinge is posed
// at once when motion is reduced and otherwise swings a moment later, an
// angle asked again leaving the motion under way alone.
#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "MirrorViewPictures.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "catalog/DeviceCatalog.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "mirror/DeviceFrameOverlay.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorZoom.h"
#include "mirror/SampleBufferSurface.h"
#include "mirror/ScreenTurn.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const QColor foldRed(220, 30, 40);
const QColor foldBlue(30, 60, 220);

// The picture's colours, darkened as much as a turned half's shade may.
bool reddish(QColor c) {
    return c.red() > 150 && c.green() < 70 && c.blue() < 90;
}
bool bluish(QColor c) {
    return c.blue() > 150 && c.red() < 70 && c.green() < 100;
}

// A device whose picture (top half red, bottom half blue) is drawn in its
// frame in a shown view.
struct FoldRig {
    FoldRig(DeviceRecord record, QSize picture, QSize size = {560, 720}) {
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        engine = std::make_shared<RecordingMirrorEngine>(video, std::move(record));
        session = DeviceSession::make(engine->device(), engine);
        view = std::make_unique<DeviceScreenView>(model->showDeviceFrame(), session, zoom);
        view->setFixedSize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EndingThread([&] {
            video->enqueue(halvesBuffer(picture.width(), picture.height(), foldRed, foldBlue), std::nullopt);
        }).join();
        session->updateGeometry();
        EXPECT_TRUE(runEventsUntil([&] {
            return session->frameSize().get() == Size{double(picture.width()), double(picture.height())} &&
                   view->isFramed() && view->frameOverlay().isReady() && !view->frameOverlay().rendering() &&
                   !view->frameOverlay().pending();
        }));
    }
    ~FoldRig() {
        view.reset();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }
    void pose(DevicePose pose) {
        engine->setPose(pose);
        session->sampleStats();
        runEvents();
    }
    QImage painted() const { return view->screen()->grabWindow(view->winId()).toImage(); }
    std::optional<NormalizedPoint> touchAfterClick(QPoint at) {
        engine->clear();
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at);
        std::optional<NormalizedPoint> touched;
        runEventsUntil([&] {
            for (const auto& call : engine->calls())
                if (call.kind == "touch" && call.phase == TouchPhase::began) touched = call.at;
            return touched.has_value();
        });
        return touched;
    }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<AppModel> model;
    std::shared_ptr<SampleBufferSurface> video = std::make_shared<SampleBufferSurface>();
    std::shared_ptr<RecordingMirrorEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<MirrorZoom> zoom = std::make_shared<MirrorZoom>();
    std::unique_ptr<DeviceScreenView> view;
};

DeviceRecord foldableRecord(bool simulator) {
    DeviceRecord record{simulator ? "UDID-FOLD-SIM" : "UDID-FOLD", "Fold"};
    record.productType = "iPhone19,4";
    if (simulator) {
        SimulatorInfo info;
        info.state = SimulatorState::booted;
        record.simulator = info;
    }
    return record;
}

QSize innerPanel() {
    const auto model = DeviceCatalog::model(std::string("iPhone19,4"));
    return QSize(int(model->secondScreen->pixels.width), int(model->secondScreen->pixels.height));
}

DevicePose hinged(double angle) {
    DevicePose pose;
    pose.hingeAngle = angle;
    return pose;
}

struct DeviceScreenViewFoldFixture : ::testing::Test {
    void SetUp() override { qtApplication(); }
};

TEST_F(DeviceScreenViewFoldFixture, ARealFoldableIsDrawnOpenOnlyStrictlyInsideTheHingesRange) {
    FoldRig rig(foldableRecord(false), innerPanel());
    struct Case {
        double angle;
        bool folded;
    };
    for (const Case c : {Case{120, true}, Case{2, false}, Case{2.5, true}, Case{178, false},
                         Case{177.5, true}, Case{180, false}}) {
        rig.pose(hinged(c.angle));
        const auto look = rig.view->foldLook();
        EXPECT_EQ(rig.view->foldedDevice().isActive(), c.folded) << c.angle;
        EXPECT_EQ(look.has_value(), c.folded) << c.angle;
        if (look) {
            EXPECT_EQ(look->kind, FoldedDevice::Look::Kind::open);
            EXPECT_EQ(look->angle, c.angle);
            // Held with its inner panel upright, the hinge runs across.
            EXPECT_FALSE(look->verticalHinge);
        }
    }
}

// The halves (the top one red, the bottom one blue) lean toward each
// other, so each is drawn shorter than flat: a click near the drawn outer
// edge of a half lands near the screen's own edge, where the picture drawn
// there comes from.
TEST_F(DeviceScreenViewFoldFixture, AClickOnAHalfOpenFoldableLandsWhereItsPictureShowsIt) {
    FoldRig rig(foldableRecord(false), innerPanel());
    rig.pose(hinged(100));
    ASSERT_TRUE(rig.view->foldedDevice().isActive());
    const Rect screen = rig.view->screenRect();
    ASSERT_TRUE(runEventsUntil([&] { return rig.view->foldedDevice().drawn().has_value(); }));
    const QImage painted = rig.painted();
    // Up a column through the red top half, from the hinge outward: the
    // last red pixel is the drawn top edge of its picture.
    const int column = int(screen.minX() + screen.width() * 0.3);
    int top = int(screen.midY()) - 4;
    ASSERT_TRUE(reddish(painted.pixelColor(column, top)));
    while (top > 0 && reddish(painted.pixelColor(column, top - 1))) --top;
    EXPECT_GT(top, int(screen.minY()) + 4) << "the half is drawn as tall as flat";
    const auto touched = rig.touchAfterClick(QPoint(column, top + 3));
    ASSERT_TRUE(touched);
    EXPECT_LT(touched->y, 0.03);

    // The blue bottom half, near its drawn bottom edge.
    int bottom = int(screen.midY()) + 4;
    ASSERT_TRUE(bluish(painted.pixelColor(column, bottom)));
    while (bottom + 1 < painted.height() && bluish(painted.pixelColor(column, bottom + 1))) ++bottom;
    EXPECT_LT(bottom, int(screen.maxY()) - 4) << "the half is drawn as tall as flat";
    const auto other = rig.touchAfterClick(QPoint(column, bottom - 3));
    ASSERT_TRUE(other);
    EXPECT_GT(other->y, 0.97);
    // Both halves turn about the hinge alone: across, a point stays on its
    // side of the screen.
    EXPECT_LT(touched->x, 0.5);
    EXPECT_LT(other->x, 0.5);
    // Beside the folded device nothing is touched.
    rig.engine->clear();
    QTest::mouseClick(rig.view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    runEvents();
    for (const auto& call : rig.engine->calls()) EXPECT_NE(call.kind, "touch");
}

TEST_F(DeviceScreenViewFoldFixture, APhoneInStandByStandsAsATentOnlyInItsFrame) {
    DeviceRecord record{"UDID-STAND", "Stand"};
    record.productType = "iPhone17,1";
    const auto model = DeviceCatalog::model(record.productType);
    ASSERT_TRUE(model);
    FoldRig rig(record, QSize(int(model->screenPixels.width), int(model->screenPixels.height)));
    DevicePose pose;
    pose.standBy = true;
    rig.pose(pose);
    ASSERT_TRUE(rig.view->foldLook());
    EXPECT_EQ(rig.view->foldLook()->kind, FoldedDevice::Look::Kind::tent);
    EXPECT_TRUE(rig.view->foldedDevice().isActive());
    EXPECT_EQ(rig.view->foldedDevice().halfCount(), 1u);
    // Without its frame the phone is drawn flat.
    rig.view->takeSession(false);
    EXPECT_FALSE(rig.view->foldedDevice().isActive());
    rig.view->takeSession(true);
    EXPECT_TRUE(runEventsUntil([&] { return rig.view->foldedDevice().isActive(); }));
}

TEST_F(DeviceScreenViewFoldFixture, AFoldableSimulatorsHingeIsPosedOrSwungToAlongItsCourse) {
    FoldRig rig(foldableRecord(true), innerPanel());
    rig.view->reducesMotion = true;
    rig.pose(hinged(180));
    FoldedDevice& folded = rig.view->foldedDevice();
    ASSERT_TRUE(folded.simulator());
    // The inner panel upright: its halves lie above and below the hinge,
    // meeting there; the cover lies behind the first.
    const auto& regions = folded.simulator()->regions;
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[2], regions[0]);
    EXPECT_NEAR(regions[0].midX(), regions[1].midX(), 1e-9);
    EXPECT_NEAR(regions[0].maxY(), regions[1].minY(), 1e-9);
    EXPECT_NEAR(folded.simulator()->hinge.y, regions[1].minY(), 1e-9);
    EXPECT_EQ(folded.shownHinge(), 180);

    // Motion reduced: each angle is posed at once.
    rig.pose(hinged(100));
    EXPECT_FALSE(folded.isHingeMoving());
    EXPECT_EQ(folded.shownHinge(), 100);

    // Otherwise a new angle swings there a moment after it was asked for.
    rig.view->reducesMotion = false;
    const double asked = hostMediaTime();
    rig.pose(hinged(140));
    ASSERT_TRUE(rig.view->hingeCourse());
    const HingeCourse& course = *rig.view->hingeCourse();
    EXPECT_EQ(course.destination(), 140);
    // The swing waits for its moment; on a loaded machine the events run
    // since the pose may have reached it already.
    if (!course.swings.empty())
        EXPECT_GE(course.swings.front().at, asked + 0.05);
    else
        EXPECT_GE(course.time, asked + 0.05);
    ASSERT_TRUE(folded.isHingeMoving());
    auto* motion = folded.findChild<QVariantAnimation*>("hinge");
    ASSERT_TRUE(motion);
    // The same angle again, on the same stage, leaves the motion alone.
    rig.view->layoutNow();
    EXPECT_EQ(folded.findChild<QVariantAnimation*>("hinge"), motion);
    ASSERT_TRUE(runEventsUntil([&] { return !folded.isHingeMoving(); }, std::chrono::seconds(60)));
    EXPECT_EQ(folded.shownHinge(), 140);

    // Hidden, the view draws nothing folded and starts afresh when shown.
    rig.view->hide();
    EXPECT_FALSE(folded.isActive());
    EXPECT_FALSE(rig.view->hingeCourse());
}

// Turned on its side while folded, the stage turns as a whole, from its
// drawn size, and lands laid out for the new orientation.
TEST_F(DeviceScreenViewFoldFixture, AFoldedSimulatorTurnsAsAWholeAndLandsOnItsSide) {
    FoldRig rig(foldableRecord(true), innerPanel());
    rig.view->reducesMotion = true;
    rig.pose(hinged(120));
    FoldedDevice& folded = rig.view->foldedDevice();
    ASSERT_TRUE(folded.simulator());
    const auto before = *folded.simulator();
    const auto stage = before.stage(120);
    rig.view->reducesMotion = false;
    rig.view->animatesTurns = true;
    rig.engine->bodyTurns = 1;
    rig.session->updateGeometry();
    ASSERT_TRUE(runEventsUntil([&] { return rig.view->isTurning(); }));
    const auto& motion = rig.view->screenTurn().state().motion();
    ASSERT_TRUE(motion);
    EXPECT_NEAR(motion->ends.body.width, stage.bounds.width() * stage.scale, 1e-6);
    EXPECT_NEAR(motion->ends.body.height, stage.bounds.height() * stage.scale, 1e-6);
    EXPECT_EQ(motion->ends.from, (Point{280, 360}));
    // While it turns the stage stays as it was; then it is laid out anew.
    EXPECT_EQ(*folded.simulator(), before);
    ASSERT_TRUE(runEventsUntil([&] { return !rig.view->isTurning(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(folded.simulator());
    EXPECT_NE(folded.simulator()->turns, before.turns);
    const auto& regions = folded.simulator()->regions;
    EXPECT_NEAR(regions[0].midY(), regions[1].midY(), 1e-9);
}

}  // namespace
