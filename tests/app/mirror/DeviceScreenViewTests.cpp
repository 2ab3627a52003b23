// The device screen view over a real device session whose engine draws into
// a real mirror surface: pictures shown from the engine's threads are
// painted fitted or at the zoom's scale, a burst of frames asks for one
// repaint and paints the last, the layer's own bytes are what is painted,
// and the view offers its session and zoom to the menus.
#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MirrorViewPictures.h"
#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "foundation/UserDefaults.h"
#include "media/DisplayLayer.h"
#include "support/ImageSurface.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorZoom.h"
#include "mirror/SampleBufferSurface.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// An engine that draws into the surface it is given and reports the
// screen's pixels per point the test sets.
class MirrorTestEngine : public ScriptedEngine {
  public:
    explicit MirrorTestEngine(std::shared_ptr<MirrorSurface> surface)
        : ScriptedEngine(DeviceRecord{"UDID-MIRROR", "Mirror Phone"}), surface_(std::move(surface)) {}
    std::shared_ptr<MirrorSurface> surface() const override { return surface_; }
    std::optional<double> pointScale() const override { return scale; }

    std::optional<double> scale;  // set on the main thread before a sample

  private:
    std::shared_ptr<MirrorSurface> surface_;
};

std::string describe(QColor c) {
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

// Counts the paint events a widget gets, or (installed on the
// application) the work posted to Qt's loop through the main queue, which
// arrives at the application object.
class EventCounter : public QObject {
  public:
    int paints = 0;
    int mainQueueItems = 0;

    bool eventFilter(QObject* target, QEvent* event) override {
        if (target == QCoreApplication::instance()) {
            if (event->type() == QEvent::MetaCall) ++mainQueueItems;
        } else if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

const QColor red(220, 30, 20);
const QColor blue(20, 60, 230);
const QColor green(30, 200, 60);
const QColor magenta(240, 0, 240);

// One mirrored device: a session over the engine, and its view shown on
// its own at the given size.
struct MirrorRig {
    MirrorRig(const std::shared_ptr<AppModel>& model, std::shared_ptr<MirrorSurface> mirrorSurface,
              QSize viewSize, std::shared_ptr<MirrorZoom> mirrorZoom = std::make_shared<MirrorZoom>())
        : surface(std::move(mirrorSurface)),
          engine(std::make_shared<MirrorTestEngine>(surface)),
          session(DeviceSession::make(engine->device(), engine)),
          zoom(std::move(mirrorZoom)),
          view(std::make_unique<DeviceScreenView>(model->showDeviceFrame(), session, zoom)) {
        view->resize(viewSize);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    ~MirrorRig() {
        view.reset();
        runEvents();
    }

    // What the view painted last, read back from its window's backing
    // store (a grab() would paint again).
    QImage painted() const { return view->screen()->grabWindow(view->winId()).toImage(); }
    QColor paintedAt(int x, int y) const { return painted().pixelColor(x, y); }

    // Shows the picture from a thread of the engine's and waits until the
    // view has painted it at the point.
    bool showAndWait(const std::shared_ptr<RGBAImage>& picture, QPoint probe, QColor expected) {
        auto images = std::dynamic_pointer_cast<tolvane::testing::ImageSurface>(surface);
        EndingThread([&] { images->display(picture); }).join();
        return runEventsUntil([&] { return coloursNear(paintedAt(probe.x(), probe.y()), expected); });
    }

    std::shared_ptr<MirrorSurface> surface;
    std::shared_ptr<MirrorTestEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<MirrorZoom> zoom;
    std::unique_ptr<DeviceScreenView> view;
};

struct DeviceScreenViewFixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<AppModel> model;

    void SetUp() override {
        qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        // These look at the picture inside the plain bezel; the picture in
        // the device frame has tests of its own.
        model->setShowDeviceFrame(false);
    }
    void TearDown() override {
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }
};

}  // namespace

// Fitted, the picture fills the view inside its margins and bezel in one
// direction with its aspect kept and is centred in the other; at a fixed
// zoom it is that many view points per device point, centred; the plain
// bezel shows around it. Fitted, the zoom learns the scale the fit amounts
// to in device points; at a fixed zoom it isn't told.
TEST_F(DeviceScreenViewFixture, APictureFromTheEnginesThreadIsPaintedFittedOrAtTheZoomsScale) {
    struct Case {
        std::string name;
        QSize view;
        QSize picture;
        std::optional<double> pointScale;
        std::optional<double> zoom;
        QRect expected;
        double fitScale;
    };
    // A 200-point side leaves 36 points (28 of margin, 8 of bezel) on each side.
    const std::vector<Case> cases{
        {"fit, square picture in a tall view", {200, 400}, {100, 100}, std::nullopt, std::nullopt, {36, 136, 128, 128}, 2.56},
        {"fit, tall picture in a wide view", {400, 200}, {100, 200}, std::nullopt, std::nullopt, {168, 36, 64, 128}, 1.28},
        {"fit, large picture shrunk", {200, 400}, {600, 900}, 3.0, std::nullopt, {36, 104, 128, 192}, 0.64},
        {"actual size at 2 pixels a point", {200, 400}, {200, 200}, 2.0, 1.0, {50, 150, 100, 100}, 1},
        {"half size", {200, 400}, {200, 200}, std::nullopt, 0.5, {75, 175, 50, 50}, 1},
    };
    const QColor bezel(20, 20, 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto zoom = std::make_shared<MirrorZoom>(c.zoom);
        MirrorRig rig(model, std::make_shared<tolvane::testing::ImageSurface>(), c.view, zoom);
        rig.engine->scale = c.pointScale;
        rig.session->sampleStats();
        const QRect inner = c.expected.adjusted(3, 3, -4, -4);
        const int quarter = c.expected.height() / 4;
        ASSERT_TRUE(rig.showAndWait(halvesPicture(c.picture.width(), c.picture.height(), red, blue),
                                    inner.center() - QPoint(0, quarter), red));
        const QImage painted = rig.painted();
        // Clear of the rounded corners: each edge's middle of each half.
        for (QPoint p : {QPoint(inner.center().x(), inner.top()), QPoint(inner.left(), inner.center().y() - quarter),
                         QPoint(inner.right(), inner.center().y() - quarter)})
            EXPECT_TRUE(coloursNear(painted.pixelColor(p), red))
                << p.x() << "," << p.y() << " " << describe(painted.pixelColor(p));
        for (QPoint p : {QPoint(inner.center().x(), inner.bottom()), QPoint(inner.left(), inner.center().y() + quarter),
                         QPoint(inner.right(), inner.center().y() + quarter)})
            EXPECT_TRUE(coloursNear(painted.pixelColor(p), blue))
                << p.x() << "," << p.y() << " " << describe(painted.pixelColor(p));
        // Just outside the picture the bezel shows.
        const QRect outer = c.expected.adjusted(-3, -3, 2, 2);
        for (QPoint p : {QPoint(outer.left(), inner.center().y()), QPoint(inner.center().x(), outer.top()),
                         QPoint(outer.right(), inner.center().y()), QPoint(inner.center().x(), outer.bottom())}) {
            EXPECT_TRUE(coloursNear(painted.pixelColor(p), bezel))
                << p.x() << "," << p.y() << " " << describe(painted.pixelColor(p));
        }
        EXPECT_DOUBLE_EQ(zoom->fitScale(), c.fitScale);
    }
}

// The fitting scale follows the view's size and the picture's.
TEST_F(DeviceScreenViewFixture, TheZoomsFittingScaleFollowsTheViewsSizeAndThePicture) {
    MirrorRig rig(model, std::make_shared<tolvane::testing::ImageSurface>(), {200, 400});
    ASSERT_TRUE(rig.showAndWait(halvesPicture(100, 100, red, blue), {100, 150}, red));
    EXPECT_DOUBLE_EQ(rig.zoom->fitScale(), 2.56);  // 128 points for a picture of 50
    rig.view->resize(300, 150);
    ASSERT_TRUE(runEventsUntil([&] { return rig.zoom->fitScale() == 1.56; })) << rig.zoom->fitScale();
    ASSERT_TRUE(rig.showAndWait(halvesPicture(300, 100, red, blue), {150, 50}, red));
    ASSERT_TRUE(runEventsUntil([&] { return rig.zoom->fitScale() == 1.52; })) << rig.zoom->fitScale();
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(150, 110), blue); }));
}

// Frames that come while the main loop is busy ask for a single repaint,
// which paints the newest of them.
TEST_F(DeviceScreenViewFixture, ABurstOfFramesWhileTheMainLoopIsHeldPaintsOnceTheLastPicture) {
    MirrorRig rig(model, std::make_shared<tolvane::testing::ImageSurface>(), {200, 400});
    ASSERT_TRUE(rig.showAndWait(halvesPicture(100, 100, red, blue), {100, 150}, red));
    for (int i = 0; i < 5; ++i) runEvents();
    EventCounter counter;
    rig.view->installEventFilter(&counter);

    auto images = std::dynamic_pointer_cast<tolvane::testing::ImageSurface>(rig.surface);
    EndingThread engineThread([&] {
        for (int i = 0; i < 30; ++i)
            images->display(halvesPicture(100, 100, QColor(100 + i, 100, 100), QColor(100, 100, 100 + i)));
        images->display(halvesPicture(100, 100, green, magenta));
    });
    engineThread.join();
    ASSERT_TRUE(runEventsUntil([&] { return counter.paints > 0; }));
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_EQ(counter.paints, 1);
    EXPECT_TRUE(coloursNear(rig.paintedAt(100, 150), green)) << describe(rig.paintedAt(100, 150));
    EXPECT_TRUE(coloursNear(rig.paintedAt(100, 250), magenta)) << describe(rig.paintedAt(100, 250));
    rig.view->removeEventFilter(&counter);
}

// A video surface shows frames on its decoder's thread: a burst of them
// hands the main loop one request, not one per frame.
TEST_F(DeviceScreenViewFixture, FramesShownOffTheMainThreadPostOneRepaintRequestWhileOneWaits) {
    auto video = std::make_shared<SampleBufferSurface>();
    MirrorRig rig(model, video, {200, 400});
    EndingThread([&] { video->enqueue(halvesBuffer(100, 100, red, blue), std::nullopt); }).join();
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(100, 150), red); }));
    for (int i = 0; i < 5; ++i) runEvents();

    EventCounter counter;
    EventCounter posted;
    rig.view->installEventFilter(&counter);
    QCoreApplication::instance()->installEventFilter(&posted);
    EndingThread([&] {
        for (int i = 0; i < 30; ++i) video->enqueue(halvesBuffer(100, 100, blue, red), std::nullopt);
        video->enqueue(halvesBuffer(100, 100, green, magenta), std::nullopt);
    }).join();
    ASSERT_TRUE(runEventsUntil([&] { return counter.paints > 0; }));
    for (int i = 0; i < 5; ++i) runEvents();
    QCoreApplication::instance()->removeEventFilter(&posted);
    rig.view->removeEventFilter(&counter);
    EXPECT_EQ(posted.mainQueueItems, 1);
    EXPECT_EQ(counter.paints, 1);
    EXPECT_TRUE(coloursNear(rig.paintedAt(100, 150), green)) << describe(rig.paintedAt(100, 150));
}

// The view draws the layer's buffer itself: bytes changed in the buffer
// the layer shows are what the next paint shows, with no picture of its
// own kept in between.
TEST_F(DeviceScreenViewFixture, ThePaintDrawsTheBytesOfTheBufferTheLayerShows) {
    auto video = std::make_shared<SampleBufferSurface>();
    MirrorRig rig(model, video, {200, 400});
    auto buffer = halvesBuffer(100, 100, red, blue);
    EndingThread([&] { video->enqueue(buffer, std::nullopt); }).join();
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(100, 150), red); }));
    // Green over the top half of the very buffer shown.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            std::uint8_t* p = buffer->row(y) + 4 * x;
            p[0] = green.blue();
            p[1] = green.green();
            p[2] = green.red();
        }
    rig.view->update();
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(100, 150), green); }))
        << describe(rig.paintedAt(100, 150));
}

// A stream whose frames carry a coding margin beyond the screen: only the
// screen part is drawn, fitted by its own size.
TEST_F(DeviceScreenViewFixture, OnlyTheLivePartOfAFrameWithAMarginIsDrawn) {
    auto video = std::make_shared<SampleBufferSurface>();
    video->setDisplayPixels(Size{100, 100});
    MirrorRig rig(model, video, {200, 400});
    EndingThread([&] { video->enqueue(halvesBuffer(112, 112, red, blue, magenta, 100, 100), std::nullopt); }).join();
    ASSERT_TRUE(runEventsUntil([&] { return rig.session->contentRect().get() != unitRect; }));
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(100, 150), red); }));
    const QImage painted = rig.painted();
    // The screen is drawn at (36, 136), 128 points a side.
    for (QPoint p : {QPoint(39, 150), QPoint(160, 150), QPoint(39, 250), QPoint(160, 250)}) {
        const QColor expected = p.y() < 200 ? red : blue;
        EXPECT_TRUE(coloursNear(painted.pixelColor(p), expected))
            << p.x() << "," << p.y() << " " << describe(painted.pixelColor(p));
    }
    EXPECT_DOUBLE_EQ(rig.zoom->fitScale(), 2.56);
}

// A flush that blanks the layer leaves the screen black; a view that was
// hidden while frames came shows the newest once shown and keeps following.
TEST_F(DeviceScreenViewFixture, ABlankedLayerShowsBlackAndAHiddenViewCatchesUpWhenShown) {
    auto video = std::make_shared<SampleBufferSurface>();
    MirrorRig rig(model, video, {200, 400});
    EndingThread([&] { video->enqueue(halvesBuffer(100, 100, red, blue), std::nullopt); }).join();
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(100, 150), red); }));

    EndingThread([&] { video->flush(); }).join();
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(100, 150), Qt::black); }))
        << describe(rig.paintedAt(100, 150));
    EXPECT_TRUE(coloursNear(rig.paintedAt(100, 250), Qt::black));

    rig.view->hide();
    runEvents();
    EndingThread([&] {
        video->enqueue(halvesBuffer(100, 100, blue, red), std::nullopt);
        video->enqueue(halvesBuffer(100, 100, green, magenta), std::nullopt);
    }).join();
    runEvents();
    rig.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.view.get()));
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(100, 150), green); }))
        << describe(rig.paintedAt(100, 150));
    EndingThread([&] { video->enqueue(halvesBuffer(100, 100, blue, red), std::nullopt); }).join();
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(100, 150), blue); }))
        << describe(rig.paintedAt(100, 150));
}

// The menus find the focused view's session and zoom; a view that is gone
// offers nothing.
TEST_F(DeviceScreenViewFixture, TheFocusedViewOffersItsSessionAndZoomToTheMenus) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto session = DeviceSession::make(DeviceRecord{"UDID-MENU", "Menu Phone"},
                                       std::make_shared<MirrorTestEngine>(std::make_shared<tolvane::testing::ImageSurface>()));
    auto zoom = std::make_shared<MirrorZoom>(1.0);
    auto* view = new DeviceScreenView(model->showDeviceFrame(), session, zoom);
    layout->addWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return window.focusWidget() == view; }));

    const FocusedValues values = focusedValues(&window);
    EXPECT_EQ(values.deviceSession, session);
    EXPECT_EQ(values.mirrorZoom, zoom);
    EXPECT_FALSE(values.deviceCanvas);
    EXPECT_EQ(view->session(), session);
    EXPECT_EQ(view->zoom(), zoom);

    delete view;
    const FocusedValues after = focusedValues(&window);
    EXPECT_FALSE(after.deviceSession);
    EXPECT_FALSE(after.mirrorZoom);
}

// A new name or OS version of the device changes nothing drawn and asks for
// no repaint; a change the drawing depends on (a tablet's screen corners)
// lays the view out again.
TEST_F(DeviceScreenViewFixture, OnlyRecordChangesTheDrawingDependsOnLayTheViewOutAgain) {
    MirrorRig rig(model, std::make_shared<tolvane::testing::ImageSurface>(), {200, 400});
    ASSERT_TRUE(rig.showAndWait(halvesPicture(100, 100, red, blue), {100, 150}, red));
    for (int i = 0; i < 5; ++i) runEvents();
    // A phone's rounded corner shows the bezel near the screen's corner.
    EXPECT_FALSE(coloursNear(rig.paintedAt(38, 138), red)) << describe(rig.paintedAt(38, 138));
    EventCounter counter;
    rig.view->installEventFilter(&counter);

    DeviceRecord renamed = rig.session->device().get();
    renamed.name = "Renamed Phone";
    renamed.osVersion = "26.1";
    rig.session->setDevice(renamed);
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_EQ(counter.paints, 0);

    DeviceRecord tablet = renamed;
    tablet.productType = "iPad16,3";
    rig.session->setDevice(tablet);
    ASSERT_TRUE(runEventsUntil([&] { return counter.paints > 0; }));
    rig.view->removeEventFilter(&counter);
    // A tablet's screen has small corners: the picture reaches close to
    // its corner.
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(38, 138), red); }))
        << describe(rig.paintedAt(38, 138));
}
