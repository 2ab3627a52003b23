// The device frame overlay with the real frame renderer on its shared
// worker: a layout asks for one render, renders are coalesced to one
// running and one waiting, a result made for another frame is dropped, the
// painted body leaves the screen's middle clear, and the frame's buttons
// outline, push in and press the device's buttons (or start the assistant
// when held) through the session.
#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "appmodel/DeviceSession.h"
#include "catalog/DeviceCatalog.h"
#include "foundation/DispatchQueue.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "frames/FrameResolution.h"
#include "mirror/ButtonHintView.h"
#include "mirror/DeviceFrameOverlay.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Role = DeviceModel::ButtonRole;

DeviceFrame overlayFrame(const std::string& productType, bool android = false) {
    const auto model = DeviceCatalog::model(productType);
    EXPECT_TRUE(model) << productType;
    const Size pixels{double(model->screenPixels.width), double(model->screenPixels.height)};
    return DeviceCatalog::frame(productType, std::nullopt, false, pixels, 0, android, std::nullopt, std::nullopt,
                                std::nullopt, false);
}

// Holds the shared render worker until opened, so that requests pile up
// behind it.
struct WorkerGate {
    std::promise<void> open;
    std::promise<void> entered;
    WorkerGate() {
        auto opened = open.get_future().share();
        DeviceFrameOverlay::renderQueue().async([this, opened] {
            entered.set_value();
            waitReady(opened, "the test's release of the render queue");
        });
        waitReady(entered.get_future(), "the render queue's turn");
    }
    ~WorkerGate() { release(); }
    void release() {
        if (released) return;
        released = true;
        open.set_value();
    }
    bool released = false;
};

// What the frame's buttons asked of the device.
struct PressRecord {
    std::vector<std::pair<HardwareButton, std::string>> presses;
    int assistants = 0;

    DeviceFrameOverlay::ButtonActions actions() {
        return {[this](HardwareButton button, const std::string& action) { presses.emplace_back(button, action); },
                [this] { ++assistants; }};
    }
};

// A view that paints only the overlay, around a black screen.
struct OverlayRig {
    explicit OverlayRig(QSize size = {420, 820}) {
        host = std::make_unique<QWidget>();
        host->resize(size);
        overlay = new DeviceFrameOverlay(host.get());
        overlay->onRender = [this] { ++renders; };
        overlay->onImages = [this] { ++imageSets; };
        overlay->buttonActions = record.actions();
    }
    Rect bounds() const { return Rect(0, 0, host->width(), host->height()); }
    std::optional<Rect> layOut(const DeviceFrame& frame, std::optional<Rect> in = std::nullopt) {
        return overlay->update(frame, std::nullopt, std::nullopt, in ? *in : bounds(), scale);
    }
    bool waitReady() {
        return runEventsUntil([&] { return overlay->isReady() && !overlay->rendering() && !overlay->pending(); });
    }
    std::size_t controlOf(Role role) const {
        const auto& controls = overlay->controls();
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (controls[i].role == role) return i;
        ADD_FAILURE() << "no control " << DeviceModel::title(role);
        return 0;
    }
    Point middleOf(Role role) const { return overlay->controls()[controlOf(role)].rect.center(); }
    // The overlay's own paint on a transparent picture of the view.
    QImage painted(bool behind, bool over) const {
        QImage image(host->size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        if (behind) overlay->paintBehindScreen(painter);
        if (over) overlay->paintOverScreen(painter);
        return image;
    }

    // Device pixels per point: one keeps the renders cheap where looks
    // don't matter.
    double scale = 1;
    std::unique_ptr<QWidget> host;
    DeviceFrameOverlay* overlay = nullptr;
    PressRecord record;
    int renders = 0;
    int imageSets = 0;
};

QColor overlayPixel(const QImage& image, Point at) {
    return image.pixelColor(int(at.x * 2), int(at.y * 2));
}

// An engine that counts the buttons pressed on it, failing when told.
class PressingEngine : public ScriptedEngine {
  public:
    explicit PressingEngine(DeviceRecord record) : ScriptedEngine(std::move(record)) {}
    void press(HardwareButton button) override {
        std::lock_guard lock(mutex_);
        pressed_.push_back(button);
        if (fails) throw TolvaneError("the button is stuck");
    }
    std::vector<HardwareButton> pressed() const {
        std::lock_guard lock(mutex_);
        return pressed_;
    }
    std::atomic<bool> fails = false;

  private:
    mutable std::mutex mutex_;
    std::vector<HardwareButton> pressed_;
};

struct DeviceFrameOverlayFixture : ::testing::Test {
    void SetUp() override { qtApplication(); }
    void TearDown() override { runEvents(); }
};

}  // namespace

// A layout asks for one render and gives the picture's place at once; the
// first images call onRender and onImages, a repeated layout asks for
// nothing, a moved one renders again and calls only onImages.
TEST_F(DeviceFrameOverlayFixture, ALayoutRendersOnceAndAnUnchangedOneAsksForNothing) {
    OverlayRig rig;
    const DeviceFrame frame = overlayFrame("iPhone17,1");
    const auto plan = DeviceFrameLayout::plan(frame, std::nullopt, std::nullopt, rig.bounds(), rig.scale);
    ASSERT_TRUE(plan);
    const auto screen = rig.layOut(frame);
    ASSERT_TRUE(screen);
    EXPECT_EQ(*screen, plan->screen);
    EXPECT_FALSE(rig.overlay->isReady());
    EXPECT_EQ(rig.overlay->rendering(), plan->request);
    ASSERT_TRUE(rig.overlay->placement());
    EXPECT_EQ(*rig.overlay->placement(), (DeviceFrameOverlay::Placement{frame, plan->ptPerMM, plan->center, rig.scale}));
    EXPECT_EQ(rig.overlay->controls(), plan->controls);

    ASSERT_TRUE(rig.waitReady());
    EXPECT_EQ(rig.overlay->shown(), plan->request);
    EXPECT_EQ(rig.renders, 1);
    EXPECT_EQ(rig.imageSets, 1);

    rig.layOut(frame);
    EXPECT_FALSE(rig.overlay->rendering());
    EXPECT_FALSE(rig.overlay->pending());

    rig.layOut(frame, Rect(0, 0, 400, 700));
    EXPECT_TRUE(rig.overlay->rendering());
    ASSERT_TRUE(runEventsUntil([&] { return rig.imageSets == 2; }));
    EXPECT_EQ(rig.renders, 1);
    EXPECT_TRUE(rig.overlay->isReady());

    // Too small a view: no frame, no placement.
    EXPECT_FALSE(rig.layOut(frame, Rect(0, 0, 96, 96)));
    EXPECT_FALSE(rig.overlay->placement());
}

// While the worker is busy, the first layout's render waits to run and each
// newer layout replaces the one waiting; the worker then renders the first
// and the last only. Every overlay shares that one worker.
TEST_F(DeviceFrameOverlayFixture, LayoutsDuringARenderKeepOneRunningAndOnlyTheNewestWaiting) {
    OverlayRig rig, other;
    std::optional<std::pair<int, int>> seenByProbe;
    const DeviceFrame frame = overlayFrame("pixel_9", true);
    const Rect sizes[] = {Rect(0, 0, 420, 820), Rect(0, 0, 400, 780), Rect(0, 0, 380, 760)};
    std::vector<DeviceFrameLayout::Request> requests;
    for (const Rect& r : sizes) requests.push_back(DeviceFrameLayout::plan(frame, std::nullopt, std::nullopt, r, rig.scale)->request);
    {
        WorkerGate gate;
        rig.layOut(frame, sizes[0]);
        EXPECT_EQ(rig.overlay->rendering(), requests[0]);
        EXPECT_FALSE(rig.overlay->pending());
        rig.layOut(frame, sizes[1]);
        EXPECT_EQ(rig.overlay->pending(), requests[1]);
        rig.layOut(frame, sizes[2]);
        EXPECT_EQ(rig.overlay->rendering(), requests[0]);
        EXPECT_EQ(rig.overlay->pending(), requests[2]);
        // The same layout again changes nothing.
        rig.layOut(frame, sizes[2]);
        EXPECT_EQ(rig.overlay->pending(), requests[2]);
        other.layOut(frame);
        EXPECT_TRUE(other.overlay->rendering());
        // Work queued on the worker after both renders reports back after
        // both results: the renders ran in turn on that one worker.
        DeviceFrameOverlay::renderQueue().async([&] {
            MainQueue::post([&] { seenByProbe = {rig.imageSets, other.imageSets}; });
        });
        runEvents();
        EXPECT_EQ(rig.imageSets, 0);
        EXPECT_EQ(other.imageSets, 0);
    }
    ASSERT_TRUE(runEventsUntil([&] { return seenByProbe.has_value(); }));
    EXPECT_EQ(*seenByProbe, std::make_pair(1, 1));
    ASSERT_TRUE(runEventsUntil([&] { return rig.overlay->shown() == requests[2] && !rig.overlay->rendering(); }));
    EXPECT_EQ(rig.imageSets, 2);
    EXPECT_EQ(rig.renders, 1);
    ASSERT_TRUE(other.waitReady());
    EXPECT_EQ(other.imageSets, 1);
}

// Images rendered for a frame that has since been replaced never reach the
// layers, even when the frame comes back meanwhile; the newest frame's do.
TEST_F(DeviceFrameOverlayFixture, ARenderThatFinishesAfterTheFrameChangedIsDropped) {
    const DeviceFrame phone = overlayFrame("iPhone17,1");
    const DeviceFrame watch = overlayFrame("Watch7,5");
    struct Case {
        std::string what;
        std::vector<const DeviceFrame*> layouts;
    };
    const Case cases[] = {
        {"another frame", {&phone, &watch}},
        {"another frame and back", {&phone, &watch, &phone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OverlayRig rig;
        {
            WorkerGate gate;
            for (const DeviceFrame* frame : c.layouts) rig.layOut(*frame);
            EXPECT_EQ(rig.overlay->rendering()->frame, phone);
        }
        const DeviceFrame& last = *c.layouts.back();
        const auto expected = DeviceFrameLayout::plan(last, std::nullopt, std::nullopt, rig.bounds(), rig.scale)->request;
        ASSERT_TRUE(runEventsUntil([&] { return rig.overlay->shown() == expected && !rig.overlay->rendering(); }));
        EXPECT_EQ(rig.imageSets, 1);
        EXPECT_EQ(rig.renders, 1);
    }
}

// Painted at the planned rectangle: the body's band is opaque, the
// screen's clear middle stays clear for the live picture, and outside the
// frame nothing is drawn. Until the images are in, a plain body in the
// frame's glass colour stands in beneath the picture.
TEST_F(DeviceFrameOverlayFixture, ThePaintedBodyLeavesTheScreensMiddleClearAtThePlannedPlace) {
    OverlayRig rig;
    rig.scale = 2;
    const DeviceFrame frame = overlayFrame("iPhone17,1");
    const auto screen = rig.layOut(frame);
    ASSERT_TRUE(screen);
    const auto plan = DeviceFrameLayout::plan(frame, std::nullopt, std::nullopt, rig.bounds(), rig.scale);
    const Rect body = plan->shadowBody;
    // In the band below the screen, on the body; the screen's middle; off the body.
    const Point band{body.midX(), (screen->maxY() + body.maxY()) / 2};
    const Point middle = screen->center();
    const Point outside{2, 2};

    const QImage standIn = rig.painted(true, false);
    EXPECT_EQ(overlayPixel(standIn, middle).alpha(), 255);
    EXPECT_EQ(overlayPixel(standIn, middle).rgb() & 0xffffff, frame.frontColor);
    EXPECT_EQ(overlayPixel(rig.painted(false, true), band).alpha(), 0);

    ASSERT_TRUE(rig.waitReady());
    const QImage over = rig.painted(false, true);
    EXPECT_EQ(overlayPixel(over, band).alpha(), 255);
    EXPECT_EQ(overlayPixel(over, middle).alpha(), 0);
    EXPECT_EQ(overlayPixel(over, outside).alpha(), 0);
    // The band just inside the clear rectangle's edge is clear, just
    // outside the tile's edge is body.
    const Rect clear = DeviceFrameLayout::alignedInward(
        Rect(frame.clearRect(2 / plan->ptPerMM).minX() * plan->ptPerMM + plan->center.x,
             frame.clearRect(2 / plan->ptPerMM).minY() * plan->ptPerMM + plan->center.y,
             frame.clearRect(2 / plan->ptPerMM).width() * plan->ptPerMM,
             frame.clearRect(2 / plan->ptPerMM).height() * plan->ptPerMM),
        rig.scale);
    EXPECT_EQ(overlayPixel(over, {clear.minX() + 0.5, clear.midY()}).alpha(), 0);
    EXPECT_EQ(overlayPixel(over, {body.minX() + 6, clear.midY()}).alpha(), 255);
    // The shadow falls below the body.
    const QImage behind = rig.painted(true, false);
    EXPECT_GT(overlayPixel(behind, {body.midX(), body.maxY() + 6}).alpha(), 0);
    EXPECT_EQ(overlayPixel(behind, {body.midX(), body.minY() - 16}).alpha(), 0);

    // Hidden, nothing is painted and nothing can be clicked.
    rig.overlay->setHidden(true);
    EXPECT_TRUE(rig.overlay->controls().empty());
    EXPECT_EQ(overlayPixel(rig.painted(true, true), band).alpha(), 0);
}

// A click on a drawn button presses the device's button on release; a drag
// out of it and a release sends nothing, back in it does; the button is
// pushed in while pressed and springs back after. A button that can't be
// clicked takes the press and does nothing.
TEST_F(DeviceFrameOverlayFixture, AClickOnADrawnButtonPressesItOnReleaseInsideOnly) {
    OverlayRig rig;
    DeviceFrame frame = overlayFrame("iPhone17,1");
    frame.buttons[0].role = Role::cameraControl;  // in place of the Action button
    rig.layOut(frame);
    ASSERT_TRUE(rig.waitReady());
    const std::size_t up = rig.controlOf(Role::volumeUp);
    const auto& control = rig.overlay->controls()[up];
    const Point middle = control.rect.center();

    EXPECT_TRUE(rig.overlay->pressAt(middle));
    EXPECT_TRUE(rig.overlay->isPressing());
    EXPECT_EQ(rig.overlay->pressedButton(), control.layerIndex);
    EXPECT_EQ(rig.overlay->buttonOffset(*control.layerIndex), DeviceFrameLayout::pressOffset(control));
    EXPECT_GT(rig.overlay->buttonOffset(*control.layerIndex).dx, 0);  // a left button moves right
    EXPECT_TRUE(rig.overlay->highlightShown());
    rig.overlay->releasePress();
    EXPECT_FALSE(rig.overlay->isPressing());
    EXPECT_FALSE(rig.overlay->pressedButton());
    EXPECT_EQ(rig.overlay->buttonOffset(*control.layerIndex), (Vector{0, 0}));
    ASSERT_EQ(rig.record.presses.size(), 1u);
    EXPECT_EQ(rig.record.presses[0], std::make_pair(HardwareButton::volumeUp, std::string("Volume Up")));

    // Out and released: nothing. Out, back in and released: the press.
    rig.overlay->pressAt(middle);
    rig.overlay->dragPressTo(Point{middle.x + 60, middle.y});
    EXPECT_FALSE(rig.overlay->pressedButton());
    rig.overlay->releasePress();
    EXPECT_EQ(rig.record.presses.size(), 1u);
    rig.overlay->pressAt(middle);
    rig.overlay->dragPressTo(std::nullopt);
    rig.overlay->dragPressTo(Point{middle.x + 60, middle.y});
    rig.overlay->dragPressTo(Point{control.hitRect.minX() + 1, middle.y});
    EXPECT_EQ(rig.overlay->pressedButton(), control.layerIndex);
    rig.overlay->releasePress();
    ASSERT_EQ(rig.record.presses.size(), 2u);
    EXPECT_EQ(rig.record.presses[1].first, HardwareButton::volumeUp);

    // Each role presses its button.
    struct Case {
        Role role;
        HardwareButton button;
    };
    for (const Case& c : {Case{Role::volumeDown, HardwareButton::volumeDown}, Case{Role::side, HardwareButton::lock}}) {
        rig.overlay->pressAt(rig.middleOf(c.role));
        rig.overlay->releasePress();
        EXPECT_EQ(rig.record.presses.back(), std::make_pair(c.button, DeviceModel::title(c.role)));
    }

    const std::size_t before = rig.record.presses.size();
    EXPECT_TRUE(rig.overlay->pressAt(rig.middleOf(Role::cameraControl)));
    EXPECT_FALSE(rig.overlay->isPressing());
    EXPECT_FALSE(rig.overlay->pressedButton());
    rig.overlay->releasePress();
    EXPECT_EQ(rig.record.presses.size(), before);
    // Off every button the press is not the frame's.
    EXPECT_FALSE(rig.overlay->pressAt(rig.overlay->placement()->center));
}

// Holding an assistant button past the hold time starts the assistant and
// the release then sends nothing; a release before it presses the button.
TEST_F(DeviceFrameOverlayFixture, HoldingTheSideButtonStartsTheAssistantAndTheReleaseSendsNothing) {
    struct Case {
        std::string product;
        Role role;
    };
    for (const Case& c : {Case{"iPhone17,1", Role::side}, Case{"pixel_9", Role::power},
                          Case{"Watch7,5", Role::digitalCrown}}) {
        SCOPED_TRACE(c.product);
        OverlayRig rig;
        rig.layOut(overlayFrame(c.product, c.product == "pixel_9"));
        const Point at = rig.middleOf(c.role);
        rig.overlay->pressAt(at);
        ASSERT_TRUE(runEventsUntil([&] { return rig.record.assistants == 1; }));
        EXPECT_TRUE(rig.overlay->isPressing());
        rig.overlay->releasePress();
        EXPECT_TRUE(rig.record.presses.empty());

        // A quick click presses the button itself; the hold never fires.
        rig.overlay->pressAt(at);
        rig.overlay->releasePress();
        ASSERT_EQ(rig.record.presses.size(), 1u);
        const auto button = c.role == Role::digitalCrown ? HardwareButton::home : HardwareButton::lock;
        EXPECT_EQ(rig.record.presses[0].first, button);
        // Held but dragged out when the hold would fire: nothing.
        rig.overlay->pressAt(at);
        rig.overlay->dragPressTo(std::nullopt);
        rig.overlay->cancelPress();
        EXPECT_FALSE(rig.overlay->isPressing());
        EXPECT_EQ(rig.record.assistants, 1);
    }
}

// Through a real session: the press runs on the engine, counts as the
// side-button feature, and a failure is shown with the button's title; the
// hold presses the assistant's button, named for the platform.
TEST_F(DeviceFrameOverlayFixture, TheSessionsEnginePressesTheButtonAndAFailureNamesTheAction) {
    struct Case {
        DeviceRecord record;
        std::string assistant;
    };
    AndroidPhone phone;
    phone.id = "PHONE-2";
    const Case cases[] = {
        {DeviceRecord("UDID-FRAME", "Frame Phone"), "Couldn't start Siri"},
        {DeviceRecord(phone), "Couldn't start the assistant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assistant);
        auto engine = std::make_shared<PressingEngine>(c.record);
        auto session = DeviceSession::make(engine->device(), engine);
        std::vector<std::string> features;
        session->featureUsed = [&](std::string_view feature) { features.emplace_back(feature); };
        auto actions = DeviceFrameOverlay::ButtonActions::through(session);

        actions.press(HardwareButton::volumeUp, "Volume Up");
        ASSERT_TRUE(runEventsUntil([&] { return engine->pressed().size() == 1; }));
        EXPECT_EQ(engine->pressed()[0], HardwareButton::volumeUp);
        actions.startAssistant();
        ASSERT_TRUE(runEventsUntil([&] { return engine->pressed().size() == 2; }));
        EXPECT_EQ(engine->pressed()[1], HardwareButton::siri);
        EXPECT_EQ(features, (std::vector<std::string>{"side_button", "siri"}));

        engine->fails = true;
        actions.press(HardwareButton::lock, "Side Button");
        ASSERT_TRUE(runEventsUntil([&] { return session->actionWarning().get().has_value(); }));
        EXPECT_EQ(session->actionWarning().get()->title, "Couldn't Side Button");
        actions.startAssistant();
        ASSERT_TRUE(runEventsUntil([&] {
            return session->actionWarning().get() && session->actionWarning().get()->title == c.assistant;
        }));
        session->stop();
    }
}

// Hovering a button outlines it and shows its hint with the pointing hand;
// leaving hides both. A scroll over the watch's crown turns it; a zero
// scroll is taken but sends nothing; any other button leaves the scroll.
TEST_F(DeviceFrameOverlayFixture, HoverShowsTheHintAndAScrollOverTheCrownTurnsIt) {
    OverlayRig rig({1400, 380});
    rig.host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.host.get()));
    auto* hint = new ButtonHintView(rig.host.get());
    rig.overlay->setHint(hint);
    std::vector<double> turns;
    rig.overlay->onCrownTurn = [&](double delta) { turns.push_back(delta); };
    rig.layOut(overlayFrame("Watch7,5"));

    const std::size_t crown = rig.controlOf(Role::digitalCrown);
    rig.overlay->hoverAt(rig.middleOf(Role::digitalCrown));
    EXPECT_EQ(rig.overlay->hoveredControl(), crown);
    EXPECT_TRUE(rig.overlay->highlightShown());
    EXPECT_EQ(hint->alpha(), 1);
    EXPECT_EQ(hint->shownText(), ButtonHintView::text(Role::digitalCrown, true, true));
    EXPECT_EQ(rig.host->cursor().shape(), Qt::PointingHandCursor);
    // Beside the crown, on its outward (right) side, inside the view.
    EXPECT_GE(hint->geometry().left(), rig.overlay->controls()[crown].rect.maxX());
    EXPECT_LE(hint->geometry().right(), rig.host->width() - 4);

    rig.overlay->hoverAt(std::nullopt);
    EXPECT_FALSE(rig.overlay->hoveredControl());
    EXPECT_FALSE(rig.overlay->highlightShown());
    EXPECT_EQ(hint->alpha(), 0);
    EXPECT_EQ(rig.host->cursor().shape(), Qt::ArrowCursor);

    EXPECT_TRUE(rig.overlay->turnCrown(rig.middleOf(Role::digitalCrown), 0));
    EXPECT_TRUE(turns.empty());
    EXPECT_TRUE(rig.overlay->turnCrown(rig.middleOf(Role::digitalCrown), -2.5));
    EXPECT_EQ(turns, std::vector<double>{-2.5});
    EXPECT_FALSE(rig.overlay->turnCrown(rig.middleOf(Role::side), 3));
    EXPECT_FALSE(rig.overlay->turnCrown(rig.overlay->placement()->center, 3));
    EXPECT_EQ(turns.size(), 1u);
}

// Images rendered ahead for a layout are shown at once when that layout
// comes, without another render.
// The outline over a hovered button fades in, and out again where it was
// when the pointer leaves, in 0.12 s each way; hiding the frame drops it at
// once.
TEST_F(DeviceFrameOverlayFixture, TheOutlineFadesInAndOutAndGoesAtOnceWithTheFrame) {
    OverlayRig rig;
    rig.layOut(overlayFrame("iPhone17,1"));
    ASSERT_TRUE(rig.waitReady());
    const auto fade = [&] { return rig.overlay->findChild<QVariantAnimation*>(QStringLiteral("outline")); };
    rig.overlay->hoverAt(rig.middleOf(Role::volumeUp));
    ASSERT_NE(fade(), nullptr);
    EXPECT_EQ(fade()->duration(), 120);
    EXPECT_LT(rig.overlay->outlineOpacity(), 1);
    ASSERT_TRUE(runEventsUntil([&] { return !fade(); }));
    EXPECT_EQ(rig.overlay->outlineOpacity(), 1);

    // Leaving: the outline asked for is gone at once, the painted one fades.
    rig.overlay->hoverAt(std::nullopt);
    EXPECT_FALSE(rig.overlay->highlightShown());
    ASSERT_NE(fade(), nullptr);
    EXPECT_GT(rig.overlay->outlineOpacity(), 0);
    ASSERT_TRUE(runEventsUntil([&] { return !fade(); }));
    EXPECT_EQ(rig.overlay->outlineOpacity(), 0);

    rig.overlay->hoverAt(rig.middleOf(Role::volumeUp));
    rig.overlay->setHidden(true);
    EXPECT_EQ(rig.overlay->outlineOpacity(), 0);
    EXPECT_TRUE(!fade() || fade()->state() == QAbstractAnimation::Stopped);
}

TEST_F(DeviceFrameOverlayFixture, ImagesRenderedAheadAreShownAtOnceByTheLayoutTheyWereFor) {
    OverlayRig rig;
    const DeviceFrame frame = overlayFrame("iPhone17,1");
    const auto plan = rig.overlay->plan(frame, std::nullopt, std::nullopt, rig.bounds(), rig.scale);
    ASSERT_TRUE(plan);
    bool done = false;
    rig.overlay->prepare(plan->request, [&] { done = true; });
    ASSERT_TRUE(runEventsUntil([&] { return done; }));
    EXPECT_TRUE(rig.overlay->hasPrepared());
    rig.layOut(frame);
    EXPECT_TRUE(rig.overlay->isReady());
    EXPECT_FALSE(rig.overlay->rendering());
    EXPECT_FALSE(rig.overlay->hasPrepared());
    EXPECT_EQ(rig.overlay->shown(), plan->request);
    EXPECT_EQ(rig.renders, 1);
    EXPECT_EQ(rig.imageSets, 1);
    EXPECT_EQ(overlayPixel(rig.painted(false, true), {plan->shadowBody.midX(), (plan->screen.maxY() + plan->shadowBody.maxY()) / 2})
                  .alpha(),
              255);
}
