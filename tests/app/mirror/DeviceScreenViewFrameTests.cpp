// The device screen view drawing its device in the rendered device frame,
// with real catalogue frames and the real frame renderer, over a real app
// model whose device-frame setting it follows: the picture sits in the
// frame's screen with the body around it, a click on a drawn hardware
// button presses that button on the device (in order with typed text) and
// never touches the screen, a long hold starts the assistant, clicks on the
// screen still touch it at the right spot, hovering a button shows its
// hint, the setting switched off gives the plain bezel, and a scroll over a
// watch's drawn crown turns it.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>

#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MirrorViewPictures.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "catalog/DeviceCatalog.h"
#include "foundation/UserDefaults.h"
#include "support/ImageSurface.h"
#include "mirror/ButtonHintView.h"
#include "mirror/DeviceFrameLayout.h"
#include "mirror/DeviceFrameOverlay.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorZoom.h"
#include "mirror/OrderedDeviceInput.h"
#include "mirror/ScreenTurn.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Call = RecordingMirrorEngine::Call;
using Role = DeviceModel::ButtonRole;

const QColor framedGreen(30, 200, 60);

std::string framedDescribe(QColor c) {
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
           std::to_string(c.alpha()) + ")";
}

std::string framedButton(HardwareButton button) {
    return std::string(rawValue(button));
}

// The engine's presses and touches as lines: "press lock", "touch".
std::vector<std::string> framedInput(const std::vector<Call>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls) {
        if (call.kind == "press")
            out.push_back("press " + framedButton(call.button));
        else if (call.kind == "type")
            out.push_back("type " + call.text);
        else if (call.kind != "releaseModifiers")
            out.push_back(call.kind);
    }
    return out;
}

void framedMove(QWidget* view, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(view->mapToGlobal(at)), Qt::NoButton, buttons,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
}

// One mirrored device of a catalogue model, shown in a view of its own
// through a real app model, its picture one colour at the model's own
// pixels, and laid out once the frame's images are in.
struct FramedRig {
    explicit FramedRig(const std::string& productType, QSize size = {420, 820}) {
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        DeviceRecord record{"UDID-FRAMED", "Framed Device"};
        record.productType = productType;
        engine = std::make_shared<RecordingMirrorEngine>(surface, record);
        session = DeviceSession::make(engine->device(), engine);
        session->featureUsed = [this](std::string_view feature) { features.emplace_back(feature); };
        view = std::make_unique<DeviceScreenView>(model->showDeviceFrame(), session, zoom);
        view->setFixedSize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        const auto catalogued = DeviceCatalog::model(productType);
        EXPECT_TRUE(catalogued) << productType;
        pixels = QSize(catalogued->screenPixels.width, catalogued->screenPixels.height);
        show(halvesPicture(pixels.width(), pixels.height(), framedGreen, framedGreen));
        EXPECT_TRUE(waitFramed());
        view->setFocus();
        EXPECT_TRUE(runEventsUntil([&] { return view->hasFocus(); }));
        engine->clear();
    }
    ~FramedRig() {
        view.reset();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    void show(const std::shared_ptr<RGBAImage>& picture) {
        EndingThread([&] { surface->display(picture); }).join();
        session->updateGeometry();
        EXPECT_TRUE(runEventsUntil([&] {
            return session->frameSize().get() == Size{double(picture->width), double(picture->height)};
        }));
    }
    // Framed, the frame's images in, the picture painted in its middle.
    bool waitFramed() {
        return runEventsUntil([&] {
            const Rect r = view->screenRect();
            return view->isFramed() && overlay().isReady() && !overlay().rendering() &&
                   !overlay().pending() &&
                   coloursNear(paintedAt(QPoint(int(r.midX()), int(r.midY()))), framedGreen);
        });
    }

    DeviceFrameOverlay& overlay() const { return view->frameOverlay(); }
    std::size_t controlOf(Role role) const {
        const auto& controls = overlay().controls();
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (controls[i].role == role) return i;
        ADD_FAILURE() << "no control " << DeviceModel::title(role);
        return 0;
    }
    QPoint middleOf(Role role) const {
        const Point c = overlay().controls()[controlOf(role)].rect.center();
        return QPoint(int(std::lround(c.x)), int(std::lround(c.y)));
    }
    // The point of the drawn screen at those fractions of it.
    QPoint at(double fx, double fy) const {
        const Rect r = view->screenRect();
        return QPoint(int(std::lround(r.minX() + fx * r.width())), int(std::lround(r.minY() + fy * r.height())));
    }
    QImage painted() const { return view->screen()->grabWindow(view->winId()).toImage(); }
    QColor paintedAt(QPoint p) const { return painted().pixelColor(p); }
    // What the overlay alone paints over the screen, at the view's size.
    QImage overlayAlone() const {
        QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        overlay().paintOverScreen(painter);
        return image;
    }
    std::vector<std::string> input() const { return framedInput(engine->calls()); }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<AppModel> model;
    std::shared_ptr<tolvane::testing::ImageSurface> surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<RecordingMirrorEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<MirrorZoom> zoom = std::make_shared<MirrorZoom>();
    std::unique_ptr<DeviceScreenView> view;
    QSize pixels;
    std::vector<std::string> features;  // counted uses, in order
};

// Holds the frame renderer's shared worker until released, so a new
// frame's images can't arrive meanwhile.
struct FramedWorkerHold {
    std::promise<void> open;
    FramedWorkerHold() {
        std::promise<void> entered;
        auto opened = open.get_future().share();
        DeviceFrameOverlay::renderQueue().async([&entered, opened] {
            entered.set_value();
            waitReady(opened, "the test's release of the render queue");
        });
        waitReady(entered.get_future(), "the render queue's turn");
    }
    ~FramedWorkerHold() { release(); }
    void release() {
        if (released) return;
        released = true;
        open.set_value();
    }
    bool released = false;
};

struct DeviceScreenViewFrameFixture : ::testing::Test {
    void SetUp() override { qtApplication(); }
    void TearDown() override { runEvents(); }
};

}  // namespace

// The screen is where the overlay's layout puts it for the view's bounds;
// the picture fills it and the rendered body (not the plain stand-in)
// lies right around it on every side; the fitted scale is told.
TEST_F(DeviceScreenViewFrameFixture, ThePictureSitsInTheFramesScreenWithTheBodyAroundIt) {
    std::optional<double> told;
    FramedRig rig("iPhone17,1");
    rig.view->onFitScale = [&](double scale) { told = scale; };
    const Rect bounds(0, 0, rig.view->width(), rig.view->height());
    const auto plan = DeviceFrameLayout::plan(*rig.overlay().frame(), std::nullopt, std::nullopt, bounds,
                                              rig.view->devicePixelRatioF());
    ASSERT_TRUE(plan);
    EXPECT_EQ(rig.view->screenRect(), plan->screen);
    rig.view->layoutNow();
    ASSERT_TRUE(told);
    EXPECT_NEAR(*told, plan->screen.width() / (rig.pixels.width() / 3.0), 1e-9);

    const Rect r = rig.view->screenRect();
    // The pointer rests on the screen, so no button's hint covers the frame
    // (on a busy machine the window can show with the pointer over one).
    QTest::mouseMove(rig.view.get(), QPoint(int(r.midX()), int(r.midY())));
    auto* hint = rig.view->findChild<ButtonHintView*>();
    ASSERT_NE(hint, nullptr);
    ASSERT_TRUE(runEventsUntil([&] { return hint->alpha() == 0 && !hint->isFading(); }));
    const QImage painted = rig.painted();
    const QImage body = rig.overlayAlone();
    // Inside: the picture, clear of the screen's rounded corners.
    for (const auto& [fx, fy] : std::vector<std::pair<double, double>>{
             {0.5, 0.1}, {0.5, 0.5}, {0.5, 0.9}, {0.1, 0.5}, {0.9, 0.5}, {0.3, 0.7}}) {
        const QPoint p(int(r.minX() + fx * r.width()), int(r.minY() + fy * r.height()));
        EXPECT_TRUE(coloursNear(painted.pixelColor(p), framedGreen))
            << fx << "," << fy << ": " << framedDescribe(painted.pixelColor(p));
    }
    // Four points out of each edge: the frame's own rendered body, opaque,
    // and not the picture.
    const std::vector<QPoint> outside{
        QPoint(int(r.minX()) - 4, int(r.midY())), QPoint(int(r.maxX()) + 4, int(r.midY())),
        QPoint(int(r.midX()) + 40, int(r.minY()) - 4), QPoint(int(r.midX()), int(r.maxY()) + 4)};
    for (const QPoint& p : outside) {
        const QColor drawn = painted.pixelColor(p), own = body.pixelColor(p);
        EXPECT_EQ(own.alpha(), 255) << p.x() << "," << p.y();
        EXPECT_TRUE(coloursNear(drawn, own, 4))
            << p.x() << "," << p.y() << ": " << framedDescribe(drawn) << " vs " << framedDescribe(own);
        EXPECT_FALSE(coloursNear(drawn, framedGreen, 40)) << p.x() << "," << p.y();
    }
    // Further out the body's band, and the buttons off the body where the
    // view's background would be, in the frame's own colours (the glass
    // next to the screen is as black as the body's plain shape under it).
    std::vector<QPoint> coloured;
    for (int x = int(r.minX()) - 2; x >= 0; --x) {
        const QColor own = body.pixelColor(x, int(r.midY()));
        if (own.alpha() == 255 && !coloursNear(own, Qt::black, 30)) {
            coloured.emplace_back(x - 1, int(r.midY()));
            break;
        }
    }
    ASSERT_EQ(coloured.size(), 1u);
    coloured.push_back(rig.middleOf(Role::volumeUp));
    coloured.push_back(rig.middleOf(Role::side));
    for (const QPoint& p : coloured) {
        const QColor drawn = painted.pixelColor(p), own = body.pixelColor(p);
        EXPECT_EQ(own.alpha(), 255) << p.x() << "," << p.y();
        EXPECT_TRUE(coloursNear(drawn, own, 4))
            << p.x() << "," << p.y() << ": " << framedDescribe(drawn) << " vs " << framedDescribe(own);
    }
}

// A click on a drawn hardware button presses the device's button through
// the session, counted as a side-button use, and never touches the screen;
// a press dragged off its button before the release sends nothing, dragged
// back on it presses; a key that can't be clicked sends nothing.
TEST_F(DeviceScreenViewFrameFixture, AClickOnADrawnButtonPressesItAndTouchesNothing) {
    struct Case {
        std::string name;
        Role role;
        bool dragOut = false;
        bool dragBack = false;
        std::optional<HardwareButton> pressed;
    };
    FramedRig rig("iPhone17,1");
    for (const Case& c : {Case{"side", Role::side, false, false, HardwareButton::lock},
                          Case{"volume up", Role::volumeUp, false, false, HardwareButton::volumeUp},
                          Case{"action", Role::action, false, false, HardwareButton::mute},
                          Case{"volume down dragged off", Role::volumeDown, true, false, std::nullopt},
                          Case{"volume down dragged off and back", Role::volumeDown, true, true,
                               HardwareButton::volumeDown}}) {
        SCOPED_TRACE(c.name);
        rig.engine->clear();
        rig.features.clear();
        const QPoint button = rig.middleOf(c.role);
        QTest::mousePress(rig.view.get(), Qt::LeftButton, Qt::NoModifier, button);
        if (c.dragOut) framedMove(rig.view.get(), rig.at(0.5, 0.5), Qt::LeftButton);
        if (c.dragBack) framedMove(rig.view.get(), button, Qt::LeftButton);
        QTest::mouseRelease(rig.view.get(), Qt::LeftButton, Qt::NoModifier, c.dragOut && !c.dragBack ? rig.at(0.5, 0.5) : button);
        EXPECT_FALSE(rig.overlay().isPressing());
        if (c.pressed) {
            EXPECT_EQ(rig.features, (std::vector<std::string>{"side_button"}));
            ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("press").empty(); }));
            EXPECT_EQ(rig.input(), (std::vector<std::string>{"press " + framedButton(*c.pressed)}));
        } else {
            // The press is handed on at the release or never.
            EXPECT_TRUE(rig.features.empty());
            for (int i = 0; i < 5; ++i) runEvents();
            EXPECT_TRUE(rig.input().empty());
        }
    }

    // A phone's key that can't be clicked from here takes the click and
    // does nothing with it.
    FramedRig keyed("A059");
    QTest::mouseClick(keyed.view.get(), Qt::LeftButton, Qt::NoModifier, keyed.middleOf(Role::essentialKey));
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_TRUE(keyed.features.empty());
    EXPECT_TRUE(keyed.input().empty());
}

// A press on a drawn button waits behind text still being typed, as a
// touch does, and reaches the device after it.
TEST_F(DeviceScreenViewFrameFixture, AButtonPressFollowsTextStillBeingTyped) {
    FramedRig rig("iPhone17,1");
    rig.engine->holdTyping(true);
    rig.view->orderedInput().type("hello");
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->typingStarted(); }));
    QTest::mouseClick(rig.view.get(), Qt::LeftButton, Qt::NoModifier, rig.middleOf(Role::volumeUp));
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_EQ(rig.input(), (std::vector<std::string>{"type hello"}));

    rig.engine->holdTyping(false);
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("press").empty(); }));
    EXPECT_EQ(rig.input(), (std::vector<std::string>{"type hello", "press volume_up"}));
}

// Held for 0.7 s, the side button starts the assistant, at once and not
// before; the release afterwards sends no lock press. A short click never
// starts it.
TEST_F(DeviceScreenViewFrameFixture, HoldingTheSideButtonStartsTheAssistant) {
    FramedRig rig("iPhone17,1");
    const QPoint side = rig.middleOf(Role::side);
    QElapsedTimer held;
    held.start();
    QTest::mousePress(rig.view.get(), Qt::LeftButton, Qt::NoModifier, side);
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("press").empty(); }));
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(held.elapsed(), 660);
    EXPECT_EQ(rig.input(), (std::vector<std::string>{"press siri"}));
    EXPECT_EQ(rig.features, (std::vector<std::string>{"siri"}));
    QTest::mouseRelease(rig.view.get(), Qt::LeftButton, Qt::NoModifier, side);
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_EQ(rig.features, (std::vector<std::string>{"siri"}));
    EXPECT_EQ(rig.input(), (std::vector<std::string>{"press siri"}));

    rig.engine->clear();
    rig.features.clear();
    QTest::mouseClick(rig.view.get(), Qt::LeftButton, Qt::NoModifier, side);
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("press").empty(); }));
    EXPECT_EQ(rig.features, (std::vector<std::string>{"side_button"}));
    EXPECT_EQ(rig.input(), (std::vector<std::string>{"press lock"}));
}

// Inside the frame, a click on the screen touches the device at the
// fractions of the drawn screen it fell on, and presses no button.
TEST_F(DeviceScreenViewFrameFixture, AClickOnTheFramedScreenTouchesItWhereItFell) {
    FramedRig rig("iPhone17,1");
    const Rect r = rig.view->screenRect();
    for (const auto& [fx, fy] : std::vector<std::pair<double, double>>{{0.25, 0.25}, {0.75, 0.875}, {0.5, 0.02}}) {
        SCOPED_TRACE(std::to_string(fx) + "," + std::to_string(fy));
        rig.engine->clear();
        const QPoint p = rig.at(fx, fy);
        QTest::mouseClick(rig.view.get(), Qt::LeftButton, Qt::NoModifier, p);
        const auto touches = rig.engine->calls("touch");
        ASSERT_EQ(touches.size(), 2u);
        EXPECT_EQ(touches[0].phase, TouchPhase::began);
        EXPECT_EQ(touches[1].phase, TouchPhase::ended);
        EXPECT_NEAR(touches[0].at.x, (p.x() - r.minX()) / r.width(), 1e-9);
        EXPECT_NEAR(touches[0].at.y, (p.y() - r.minY()) / r.height(), 1e-9);
        EXPECT_TRUE(rig.features.empty());
        EXPECT_TRUE(rig.engine->calls("press").empty());
    }
}

// Resting on a drawn button shows its hint and the pointing hand (the
// arrow on one that can't be clicked); moving onto the screen or out of
// the view hides it.
TEST_F(DeviceScreenViewFrameFixture, HoveringADrawnButtonShowsItsHint) {
    FramedRig rig("iPhone17,1");
    ButtonHintView& hint = rig.view->buttonHint();
    EXPECT_EQ(hint.alpha(), 0);

    framedMove(rig.view.get(), rig.middleOf(Role::volumeUp), Qt::NoButton);
    EXPECT_GT(hint.alpha(), 0);
    EXPECT_EQ(hint.shownText(), ButtonHintView::text(Role::volumeUp, true, false));
    EXPECT_EQ(rig.view->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(rig.overlay().hoveredControl(), rig.controlOf(Role::volumeUp));

    framedMove(rig.view.get(), rig.at(0.5, 0.5), Qt::NoButton);
    EXPECT_EQ(hint.alpha(), 0);
    EXPECT_EQ(rig.view->cursor().shape(), Qt::ArrowCursor);

    framedMove(rig.view.get(), rig.middleOf(Role::side), Qt::NoButton);
    EXPECT_GT(hint.alpha(), 0);
    EXPECT_EQ(hint.shownText(), ButtonHintView::text(Role::side, true, false));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(rig.view.get(), &leave);
    EXPECT_EQ(hint.alpha(), 0);
    EXPECT_FALSE(rig.overlay().hoveredControl());
    EXPECT_EQ(rig.view->cursor().shape(), Qt::ArrowCursor);

    FramedRig keyed("A059");
    framedMove(keyed.view.get(), keyed.middleOf(Role::essentialKey), Qt::NoButton);
    EXPECT_GT(keyed.view->buttonHint().alpha(), 0);
    EXPECT_EQ(keyed.view->buttonHint().shownText(), ButtonHintView::text(Role::essentialKey, false, false));
    EXPECT_EQ(keyed.view->cursor().shape(), Qt::ArrowCursor);
}

// With the device-frame setting off the view draws the plain bezel: the
// frameless screen, no buttons to press or hover; on again, the frame is
// back and its buttons work.
TEST_F(DeviceScreenViewFrameFixture, TheSettingOffGivesThePlainBezel) {
    FramedRig rig("iPhone17,1");
    const QPoint side = rig.middleOf(Role::side);
    const Rect framedScreen = rig.view->screenRect();
    framedMove(rig.view.get(), rig.middleOf(Role::volumeUp), Qt::NoButton);
    ASSERT_GT(rig.view->buttonHint().alpha(), 0);

    rig.model->setShowDeviceFrame(false);
    EXPECT_FALSE(rig.view->isFramed());
    EXPECT_TRUE(rig.overlay().isHidden());
    EXPECT_EQ(rig.view->buttonHint().alpha(), 0);
    const Rect bounds(0, 0, rig.view->width(), rig.view->height());
    const Rect plain = rig.view->geometry().unframedScreenRect(rig.view->effectiveTurns(), std::nullopt, bounds);
    EXPECT_EQ(rig.view->screenRect(), plain);
    EXPECT_NE(rig.view->screenRect(), framedScreen);
    // The plain body just out of the screen's side.
    ASSERT_TRUE(runEventsUntil([&] {
        return coloursNear(rig.paintedAt(QPoint(int(plain.minX()) - 3, int(plain.midY()))),
                           QColor(20, 20, 20));
    }));

    QTest::mouseClick(rig.view.get(), Qt::LeftButton, Qt::NoModifier, side);
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_TRUE(rig.features.empty());
    EXPECT_TRUE(rig.engine->calls("press").empty());

    rig.model->setShowDeviceFrame(true);
    ASSERT_TRUE(rig.waitFramed());
    EXPECT_EQ(rig.view->screenRect(), framedScreen);
    QTest::mouseClick(rig.view.get(), Qt::LeftButton, Qt::NoModifier, side);
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("press").empty(); }));
    EXPECT_EQ(framedInput(rig.engine->calls("press")), (std::vector<std::string>{"press lock"}));
}

// A new picture size while a drawn button is held ends the press: the
// release sends nothing.
TEST_F(DeviceScreenViewFrameFixture, ANewPictureSizeDuringAButtonPressCancelsIt) {
    FramedRig rig("iPhone17,1");
    const QPoint volume = rig.middleOf(Role::volumeUp);
    QTest::mousePress(rig.view.get(), Qt::LeftButton, Qt::NoModifier, volume);
    ASSERT_TRUE(rig.overlay().isPressing());
    rig.show(halvesPicture(rig.pixels.width() / 3, rig.pixels.height() / 3, framedGreen, framedGreen));
    EXPECT_FALSE(rig.overlay().isPressing());
    QTest::mouseRelease(rig.view.get(), Qt::LeftButton, Qt::NoModifier, volume);
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_TRUE(rig.features.empty());
    EXPECT_TRUE(rig.input().empty());
}

// At a fixed zoom the framed screen is the zoom times the screen's points
// wide, and the size the view says it needs holds the whole frame with
// the margin to spare; with the setting off that size is the frameless
// one.
TEST_F(DeviceScreenViewFrameFixture, AtAZoomTheFrameIsDrawnToScaleInTheSizeItAsksFor) {
    FramedRig rig("iPhone17,1");
    for (const double zoom : {0.5, 1.0}) {
        SCOPED_TRACE(zoom);
        rig.zoom->setScale(zoom);
        const auto turns = rig.view->effectiveTurns();
        const Size needed = rig.view->fittingSize(turns, zoom);
        rig.view->setFixedSize(int(std::ceil(needed.width)), int(std::ceil(needed.height)));
        ASSERT_TRUE(rig.waitFramed());
        const double points = rig.view->geometry().screenPointSize(turns).width;
        EXPECT_NEAR(rig.view->screenRect().width(), points * zoom, 1e-6);
        // The frame's bounds at that scale, 28 points in from every edge.
        const auto& placement = *rig.overlay().placement();
        const Rect frame = placement.frame.viewBounds();
        const double left = frame.minX() * placement.ptPerMM + placement.center.x;
        const double top = frame.minY() * placement.ptPerMM + placement.center.y;
        EXPECT_NEAR(left, 28, 0.5);
        EXPECT_NEAR(top, 28, 0.5);
        EXPECT_NEAR(frame.width() * placement.ptPerMM + 56, needed.width, 1e-6);
    }
    rig.model->setShowDeviceFrame(false);
    const auto turns = rig.view->effectiveTurns();
    EXPECT_EQ(rig.view->fittingSize(turns, 1.0), rig.view->geometry().fittingSize(turns, 1.0));
}

// A scroll over a watch's drawn crown turns the crown by minus the
// scroll's vertical amount (a wheel's notch counting twelve) and goes no
// further; a scroll over the screen, once the crown's has ended, scrolls
// the screen and turns nothing.
TEST_F(DeviceScreenViewFrameFixture, AScrollOverAWatchsCrownTurnsIt) {
    FramedRig rig("Watch7,5", QSize(360, 420));
    std::vector<double> turned;
    rig.view->onCrownTurn = [&](double amount) { turned.push_back(amount); };
    const auto wheel = [&](QPoint at, QPoint pixels, QPoint angle) {
        QWheelEvent event(QPointF(at), QPointF(rig.view->mapToGlobal(at)), pixels, angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(rig.view.get(), &event);
        return event.isAccepted();
    };
    const QPoint crown = rig.middleOf(Role::digitalCrown);
    EXPECT_TRUE(wheel(crown, QPoint(), QPoint(0, 120)));
    EXPECT_TRUE(wheel(crown, QPoint(0, -5), QPoint(0, -60)));
    EXPECT_EQ(turned, (std::vector<double>{-12, 5}));
    EXPECT_TRUE(rig.engine->calls().empty());
    QElapsedTimer quiet;
    quiet.start();
    runEventsUntil([&] { return quiet.elapsed() >= 300; });  // the crown's scroll has ended
    EXPECT_TRUE(wheel(rig.at(0.5, 0.5), QPoint(), QPoint(0, 120)));
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("scroll").empty(); }));
    EXPECT_EQ(turned.size(), 2u);
    EXPECT_EQ(rig.engine->calls().size(), rig.engine->calls("scroll").size());
}

// Turned, the device gets its frame for the new turns; until that frame's
// images are in, the plain body stands around the screen, and it goes when
// they arrive.
TEST_F(DeviceScreenViewFrameFixture, ThePlainBodyStandsInUntilANewFramesImagesArrive) {
    FramedRig rig("iPhone17,1", QSize(820, 520));
    // Taken at once, not played (a played turn renders its frame first).
    rig.view->animatesTurns = false;
    const Rect upright = rig.view->screenRect();
    FramedWorkerHold hold;
    rig.engine->bodyTurns = 1;
    rig.session->updateGeometry();
    ASSERT_TRUE(runEventsUntil([&] { return rig.view->effectiveTurns() == std::optional<std::int64_t>(1); }));
    ASSERT_TRUE(rig.view->isFramed());
    EXPECT_FALSE(rig.overlay().isReady());
    const Rect r = rig.view->screenRect();
    EXPECT_GT(r.width(), r.height());
    EXPECT_NE(r, upright);
    const QPoint beside(int(r.minX()) - 4, int(r.midY()));
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(beside), QColor(20, 20, 20)); }))
        << framedDescribe(rig.paintedAt(beside));

    hold.release();
    ASSERT_TRUE(rig.waitFramed());
    EXPECT_EQ(rig.view->screenRect(), r);
    const QColor own = rig.overlayAlone().pixelColor(beside);
    EXPECT_EQ(own.alpha(), 255);
    EXPECT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(beside), own, 4); }))
        << framedDescribe(rig.paintedAt(beside)) << " vs " << framedDescribe(own);
}

// A played turn renders the new orientation's frame ahead: with the
// renderer held, the motion ends with the drawn device turned onto where
// the new layout puts the screen, and waits there; once the frame is in the
// turn settles onto the new layout, the picture where the motion left it.
TEST_F(DeviceScreenViewFrameFixture, ATurnWaitsForTheNewFrameAtItsEndAndSettlesWithoutAJump) {
    FramedRig rig("iPhone17,1", QSize(820, 820));
    const QColor top(220, 30, 20), bottom(20, 60, 230);
    rig.show(halvesPicture(rig.pixels.width(), rig.pixels.height(), top, bottom));
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(rig.at(0.5, 0.25)), top); }));
    const Rect upright = rig.view->screenRect();

    FramedWorkerHold hold;
    rig.engine->bodyTurns = 1;
    rig.session->updateGeometry();
    ASSERT_TRUE(runEventsUntil([&] { return rig.view->isTurning(); }));
    auto* motion = rig.view->findChild<QVariantAnimation*>(QStringLiteral("turn"));
    ASSERT_NE(motion, nullptr);
    // The moment the motion ends, what is drawn.
    std::optional<QTransform> end;
    bool waiting = false;
    QImage ending;
    QObject::connect(motion, &QVariantAnimation::finished, rig.view.get(), [&] {
        waiting = rig.view->isTurning() && rig.view->effectiveTurns() == 0;
        end = rig.view->screenTurn().transform();
        rig.view->repaint();
        ending = rig.painted();
    });
    ASSERT_TRUE(runEventsUntil([&] { return !ending.isNull(); }));
    EXPECT_TRUE(waiting);
    ASSERT_TRUE(end);

    hold.release();
    ASSERT_TRUE(runEventsUntil([&] { return !rig.view->isTurning(); }));
    EXPECT_EQ(rig.view->effectiveTurns(), 1);
    const Rect r = rig.view->screenRect();
    EXPECT_GT(r.width(), r.height());
    const QRectF landed =
        end->mapRect(QRectF(upright.minX(), upright.minY(), upright.width(), upright.height()));
    EXPECT_NEAR(landed.x(), r.minX(), 1);
    EXPECT_NEAR(landed.y(), r.minY(), 1);
    EXPECT_NEAR(landed.width(), r.width(), 1);
    EXPECT_NEAR(landed.height(), r.height(), 1);
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(rig.at(0.75, 0.5)), top); }));
    const QImage settled = rig.painted();
    for (const auto& [fx, fy] : std::vector<std::pair<double, double>>{
             {0.25, 0.5}, {0.75, 0.5}, {0.3, 0.3}, {0.7, 0.7}, {0.2, 0.8}, {0.8, 0.2}}) {
        const QPoint p = rig.at(fx, fy);
        const QColor expected = fx > 0.5 ? top : bottom;
        EXPECT_TRUE(coloursNear(ending.pixelColor(p), expected, 8))
            << fx << "," << fy << ": " << framedDescribe(ending.pixelColor(p));
        EXPECT_TRUE(coloursNear(settled.pixelColor(p), expected))
            << fx << "," << fy << ": " << framedDescribe(settled.pixelColor(p));
    }
}
