// The mouse and keyboard on a real device screen view over a real device
// session, judged by the calls the session's engine receives: clicks land
// where the picture shows them through every quarter turn, drags stay on
// the screen's edges, a right click long-presses, input made while text is
// typed follows the text with its spacing, keys carry their characters and
// modifiers, Ctrl shortcuts stay with the app, and held keys come up when
// the view loses the focus. A shaken device makes the drawn device wobble.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MirrorViewPictures.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "appmodel/DeviceSession.h"
#include "devicetools/Shake.h"
#include "foundation/NotificationCenter.h"
#include "support/ImageSurface.h"
#include "mirror/CompositionBubble.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorInputMethod.h"
#include "mirror/OrderedDeviceInput.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Call = RecordingMirrorEngine::Call;

const QColor inputTop(220, 30, 20);
const QColor inputBottom(20, 60, 230);

std::string phaseName(TouchPhase phase) {
    switch (phase) {
        case TouchPhase::began: return "began";
        case TouchPhase::moved: return "moved";
        case TouchPhase::ended: return "ended";
        case TouchPhase::cancelled: return "cancelled";
    }
    return "?";
}

std::string pointText(NormalizedPoint p) {
    char text[64];
    std::snprintf(text, sizeof text, "(%.3f, %.3f)", p.x, p.y);
    return text;
}

// The calls as lines: "touch began (0.250, 0.250)", "key 56 down shift", …
std::vector<std::string> lines(const std::vector<Call>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls) {
        if (call.kind == "touch") {
            out.push_back("touch " + phaseName(call.phase) + " " + pointText(call.at));
        } else if (call.kind == "key") {
            std::string line = "key " + std::to_string(call.key.keyCode) + (call.key.isDown ? " down" : " up");
            if (!call.key.characters.empty()) line += " '" + call.key.characters + "'";
            if (call.key.shift) line += " shift";
            if (call.key.option) line += " option";
            if (call.key.control) line += " control";
            if (call.key.command) line += " command";
            out.push_back(line);
        } else if (call.kind == "longPress") {
            out.push_back("longPress " + pointText(call.at) + " " + std::to_string(call.duration).substr(0, 3));
        } else if (call.kind == "type") {
            out.push_back("type " + call.text);
        } else {
            out.push_back(call.kind);
        }
    }
    return out;
}

// A move with the left button held, at that time in milliseconds.
void moveWithButton(QWidget* view, QPoint at, ulong timestamp, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(view->mapToGlobal(at)), Qt::NoButton, Qt::LeftButton,
                     modifiers);
    move.setTimestamp(timestamp);
    QCoreApplication::sendEvent(view, &move);
}

// One mirrored phone: its engine, session and a view of 200 × 400 points
// in a window beside a text field that can take the focus away.
struct ScreenInputRig {
    std::shared_ptr<tolvane::testing::ImageSurface> surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<RecordingMirrorEngine> engine = std::make_shared<RecordingMirrorEngine>(surface);
    std::shared_ptr<DeviceSession> session = DeviceSession::make(engine->device(), engine);
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    DeviceScreenView* view = nullptr;
    QLineEdit* field = nullptr;

    ScreenInputRig() {
        auto* layout = new QHBoxLayout(window.get());
        view = new DeviceScreenView(session);
        // The plain bezel: the screen lies on whole points. Clicks on the
        // device frame have tests of their own.
        view->takeSession(false);
        view->setFixedSize(200, 400);
        field = new QLineEdit;
        layout->addWidget(view);
        layout->addWidget(field);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        view->setFocus();
        EXPECT_TRUE(runEventsUntil([&] { return view->hasFocus(); }));
        // Taking the focus let go of the device's modifiers; the tests
        // start after it.
        EXPECT_EQ(engine->calls("releaseModifiers").size(), 1u);
        engine->clear();
    }
    ~ScreenInputRig() {
        window.reset();
        runEvents();
    }

    // A 100 × 200 picture: in the device's own orientation, fitted at
    // (36, 72) 128 × 256 points upright.
    void showPicture(std::optional<std::int64_t> bodyTurns = std::nullopt) {
        engine->bodyTurns = bodyTurns;
        EndingThread([&] { surface->display(halvesPicture(100, 200, inputTop, inputBottom)); }).join();
        session->updateGeometry();
        ASSERT_TRUE(runEventsUntil([&] {
            return view->effectiveTurns() == (bodyTurns ? bodyTurns : std::optional<std::int64_t>(0)) &&
                   view->screenRect().size.width > 0 && session->frameSize().get().width > 0;
        }));
    }
    // The point of the drawn screen at those fractions of it.
    QPoint at(double fx, double fy) const {
        const Rect r = view->screenRect();
        return QPoint(int(std::lround(r.origin.x + fx * r.size.width)), int(std::lround(r.origin.y + fy * r.size.height)));
    }
    QColor paintedAt(QPoint p) const {
        const QPoint inWindow = view->mapTo(window.get(), p);
        return window->screen()->grabWindow(window->winId()).toImage().pixelColor(inWindow);
    }
};

struct DeviceScreenInputFixture : ::testing::Test {
    void SetUp() override { qtApplication(); }
};

}  // namespace

// Wherever the picture is turned, the device is touched at the spot the
// pointer is over: the painted colour there is the colour of the device's
// half the touch lands in.
TEST_F(DeviceScreenInputFixture, AClickTouchesTheDeviceWhereThePictureShowsItThroughEveryQuarterTurn) {
    struct Case {
        std::int64_t turns;
        double fx, fy;  // of the drawn screen
        NormalizedPoint expected;
    };
    const std::vector<Case> cases{
        {0, 0.25, 0.25, {0.25, 0.25}}, {0, 0.75, 0.875, {0.75, 0.875}},
        {1, 0.25, 0.25, {0.25, 0.75}}, {1, 0.75, 0.875, {0.875, 0.25}},
        {2, 0.25, 0.25, {0.75, 0.75}}, {2, 0.75, 0.875, {0.25, 0.125}},
        {3, 0.25, 0.25, {0.75, 0.25}}, {3, 0.75, 0.875, {0.125, 0.75}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("turns " + std::to_string(c.turns) + " at " + std::to_string(c.fx) + "," + std::to_string(c.fy));
        ScreenInputRig rig;
        rig.showPicture(c.turns);
        const Rect screen = rig.view->screenRect();
        // Odd turns draw the tall picture on its side.
        EXPECT_EQ(screen.size.width > screen.size.height, c.turns % 2 == 1);
        const QPoint click = rig.at(c.fx, c.fy);
        ASSERT_TRUE(runEventsUntil([&] { return !coloursNear(rig.paintedAt(click), Qt::black); }));
        EXPECT_TRUE(coloursNear(rig.paintedAt(click), c.expected.y < 0.5 ? inputTop : inputBottom));

        QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, click);
        EXPECT_EQ(lines(rig.engine->calls()),
                  (std::vector<std::string>{"touch began " + pointText(c.expected), "touch ended " + pointText(c.expected)}));
    }
}

// The body turned by a quarter: the view keeps its old layout while the
// drawn device turns and takes no press meanwhile; afterwards the picture
// lies on its side and clicks land where the turned picture shows them.
TEST_F(DeviceScreenInputFixture, ATurnPlaysOverTheOldLayoutAndEndsWhereTheNewOneIs) {
    ScreenInputRig rig;
    rig.showPicture(0);
    const Rect upright = rig.view->screenRect();
    rig.engine->bodyTurns = 1;
    rig.session->updateGeometry();
    ASSERT_TRUE(runEventsUntil([&] { return rig.view->isTurning(); }));
    auto* motion = rig.view->findChild<QVariantAnimation*>(QStringLiteral("turn"));
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(rig.view->effectiveTurns(), 0);
    EXPECT_EQ(rig.view->screenRect(), upright);
    EXPECT_EQ(motion->duration(), 300);

    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.5, 0.25));
    QTest::mouseClick(rig.view, Qt::RightButton, Qt::NoModifier, rig.at(0.5, 0.25));
    EXPECT_TRUE(rig.engine->calls().empty());

    const Rect landscape = rig.view->geometry().unframedScreenRect(1, std::nullopt, Rect(0, 0, 200, 400));
    ASSERT_GT(landscape.width(), landscape.height());
    const auto spot = [&](double fx, double fy) {
        return QPoint(int(std::lround(landscape.minX() + fx * landscape.width())),
                      int(std::lround(landscape.minY() + fy * landscape.height())));
    };
    ASSERT_TRUE(runEventsUntil([&] { return !rig.view->isTurning(); }));
    EXPECT_EQ(rig.view->effectiveTurns(), 1);
    EXPECT_EQ(rig.view->screenRect(), landscape);
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(spot(0.8, 0.5)), inputTop); }));
    EXPECT_TRUE(coloursNear(rig.paintedAt(spot(0.2, 0.5)), inputBottom));
    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.25, 0.25));
    EXPECT_EQ(lines(rig.engine->calls()),
              (std::vector<std::string>{"touch began (0.250, 0.750)", "touch ended (0.250, 0.750)"}));
}

// No motion plays when motion is reduced or turns aren't animated: the
// reduced turn settles on the next pass, the unanimated one at once. A turn
// in flight ends where it was going when the zoom changes or the view is
// hidden.
TEST_F(DeviceScreenInputFixture, TurnsWithoutMotionAndTurnsCutShortLandOnTheNewTurns) {
    for (const std::string how : {"reduced motion", "not animated", "zoom changed", "hidden"}) {
        SCOPED_TRACE(how);
        ScreenInputRig rig;
        rig.showPicture(0);
        if (how == "reduced motion") rig.view->reducesMotion = true;
        if (how == "not animated") rig.view->animatesTurns = false;
        rig.engine->bodyTurns = 3;
        rig.session->updateGeometry();
        ASSERT_TRUE(runEventsUntil([&] { return rig.view->isTurning() || rig.view->effectiveTurns() == 3; }));
        if (how == "reduced motion" || how == "not animated") {
            EXPECT_EQ(rig.view->findChild<QVariantAnimation*>(QStringLiteral("turn")), nullptr);
            EXPECT_EQ(rig.view->isTurning(), how == "reduced motion");
            ASSERT_TRUE(runEventsUntil([&] { return !rig.view->isTurning(); }));
        } else {
            ASSERT_NE(rig.view->findChild<QVariantAnimation*>(QStringLiteral("turn")), nullptr);
            if (how == "zoom changed")
                rig.view->setZoomScale(1.0);
            else
                rig.view->hide();
            EXPECT_FALSE(rig.view->isTurning());
        }
        EXPECT_EQ(rig.view->effectiveTurns(), 3);
        EXPECT_GT(rig.view->screenRect().width(), rig.view->screenRect().height());
    }
}

// A drag that leaves the screen goes on touching its edge; a press in the
// strip below the screen touches the bottom edge; presses elsewhere send
// nothing.
TEST_F(DeviceScreenInputFixture, DragsStayOnTheScreensEdgesAndPressesBelowItTouchItsBottom) {
    ScreenInputRig rig;
    rig.showPicture();
    QTest::mousePress(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.5, 0.5));
    moveWithButton(rig.view, rig.at(0.75, 0.5), 90000);
    moveWithButton(rig.view, QPoint(199, 399), 90016);
    moveWithButton(rig.view, QPoint(0, 0), 90250);
    QTest::mouseRelease(rig.view, Qt::LeftButton, Qt::NoModifier, QPoint(190, 100));
    EXPECT_EQ(lines(rig.engine->calls()),
              (std::vector<std::string>{"touch began (0.500, 0.500)", "touch moved (0.750, 0.500)",
                                        "touch moved (1.000, 1.000)", "touch moved (0.000, 0.000)",
                                        "touch ended (1.000, 0.109)"}));
    // Each touch carries its event's own time, in seconds.
    const std::vector<Call> touches = rig.engine->calls("touch");
    ASSERT_EQ(touches.size(), 5u);
    EXPECT_DOUBLE_EQ(touches[1].time, 90.0);
    EXPECT_DOUBLE_EQ(touches[2].time, 90.016);
    EXPECT_DOUBLE_EQ(touches[3].time, 90.25);

    rig.engine->clear();
    const Rect screen = rig.view->screenRect();  // bottom at 328
    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, QPoint(int(screen.midX()), int(screen.maxY()) + 10));
    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, QPoint(int(screen.midX()), int(screen.maxY()) + 25));
    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // Moves without a press are no touch.
    QTest::mouseMove(rig.view, rig.at(0.5, 0.5));
    EXPECT_EQ(lines(rig.engine->calls()),
              (std::vector<std::string>{"touch began (0.500, 1.000)", "touch ended (0.500, 1.000)"}));
}

// Every touch leaves a fading mark where it was made: a large one for the
// press, a small one for each drag step, none for the release; they go.
TEST_F(DeviceScreenInputFixture, TouchesLeaveMarksThatFade) {
    ScreenInputRig rig;
    rig.showPicture();
    const auto marks = [&] { return rig.view->findChildren<QVariantAnimation*>(QStringLiteral("fade")); };
    QTest::mousePress(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.5, 0.5));
    ASSERT_EQ(marks().size(), 1) << ::testing::PrintToString(lines(rig.engine->calls()));
    EXPECT_EQ(marks().front()->duration(), 500);
    moveWithButton(rig.view, rig.at(0.6, 0.5), 1000);
    ASSERT_EQ(marks().size(), 2);
    QTest::mouseRelease(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.6, 0.5));
    EXPECT_LE(marks().size(), 2);
    ASSERT_TRUE(runEventsUntil([&] { return marks().isEmpty(); }));
    // A press off the screen marks nothing.
    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(marks().isEmpty());

    // The mark shows over the picture and leaves nothing of itself, to its
    // edge, once faded.
    const QPoint spot = rig.at(0.5, 0.75);
    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, spot);
    ASSERT_TRUE(runEventsUntil([&] {
        return !coloursNear(rig.paintedAt(spot), inputBottom, 10) &&
               !coloursNear(rig.paintedAt(spot + QPoint(12, 0)), inputBottom, 10);
    }));
    ASSERT_TRUE(runEventsUntil([&] { return marks().isEmpty(); }));
    for (const QPoint& p : {spot, spot + QPoint(14, 0), spot - QPoint(0, 14), spot + QPoint(10, 10)})
        EXPECT_TRUE(runEventsUntil([&] { return coloursNear(rig.paintedAt(p), inputBottom); }))
            << p.x() << "," << p.y();
}

// A right click on the screen long-presses there for 0.8 seconds through
// the session; off the screen it does nothing.
TEST_F(DeviceScreenInputFixture, ARightClickLongPressesTheScreen) {
    ScreenInputRig rig;
    rig.showPicture(1);
    QTest::mouseClick(rig.view, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(rig.view, Qt::RightButton, Qt::NoModifier, rig.at(0.25, 0.5));
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("longPress").empty(); }));
    runEvents();
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"longPress (0.500, 0.750) 0.8"}));
}

// Touches and keys made while a text is still being typed reach the device
// after it, in their order and with their spacing; once idle again a touch
// goes out within the mouse handler.
TEST_F(DeviceScreenInputFixture, InputMadeWhileTextIsTypedFollowsTheTextWithItsSpacing) {
    ScreenInputRig rig;
    rig.showPicture();
    rig.engine->clear();
    rig.engine->holdTyping(true);
    rig.view->orderedInput().type("hello");
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->typingStarted(); }));

    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.25, 0.25));
    QElapsedTimer spacing;
    spacing.start();
    runEventsUntil([&] { return spacing.elapsed() >= 300; });  // the user pauses
    QTest::keyClick(rig.view, Qt::Key_B);
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"type hello"}));

    rig.engine->holdTyping(false);
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->calls().size() == 5; }));
    const auto calls = rig.engine->calls();
    EXPECT_EQ(lines(calls), (std::vector<std::string>{"type hello", "touch began (0.250, 0.250)",
                                                      "touch ended (0.250, 0.250)", "key 11 down 'b'", "key 11 up 'b'"}));
    // The pause before the key is kept; the click's own press and release
    // stay together.
    EXPECT_GE(calls[3].receivedAt - calls[2].receivedAt, 0.25);
    EXPECT_TRUE(rig.view->orderedInput().idle());

    rig.engine->clear();
    QTest::mousePress(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.5, 0.5));
    EXPECT_EQ(rig.engine->calls("touch").size(), 1u);
    QTest::mouseRelease(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.5, 0.5));
}

// A failed text says so over the device's controls and what waited behind
// it still goes out.
TEST_F(DeviceScreenInputFixture, AFailedTextIsShownAndTheInputBehindItStillGoesOut) {
    ScreenInputRig rig;
    rig.showPicture();
    rig.engine->clear();
    rig.engine->holdTyping(true);
    rig.engine->failTyping(true);
    rig.view->orderedInput().type("hello");
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->typingStarted(); }));
    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.5, 0.5));
    rig.engine->holdTyping(false);
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->calls("touch").size() == 2; }));
    ASSERT_TRUE(rig.session->actionWarning().get());
    EXPECT_EQ(rig.session->actionWarning().get()->title, "Couldn't type the text");
}

// Keys reach the device with their Mac key codes, characters and modifiers:
// Alt is Option, Tab stays with the view, Ctrl shortcuts and Caps Lock
// stay here.
TEST_F(DeviceScreenInputFixture, KeysReachTheDeviceWithTheirCharactersAndModifiersAndCtrlStaysWithTheApp) {
    ScreenInputRig rig;
    // With Shift, as the desktop reports it: Shift goes down first.
    QTest::sendKeyEvent(QTest::Click, rig.view, Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier);
    QTest::keyClick(rig.view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(rig.view, Qt::Key_CapsLock);
    QTest::keyPress(rig.view, Qt::Key_Alt);
    QTest::keyRelease(rig.view, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyClick(rig.view, Qt::Key_Tab);
    QTest::keyClick(rig.view, Qt::Key_Left);
    QTest::keyClick(rig.view, Qt::Key_Return);
    QTest::keyClick(rig.view, Qt::Key_1);
    QTest::keyClick(rig.view, Qt::Key_Exclam, Qt::ShiftModifier);
    EXPECT_EQ(lines(rig.engine->calls()),
              (std::vector<std::string>{"key 56 down shift", "key 0 down 'A' shift", "key 0 up 'A' shift", "key 56 up",
                                        "key 58 down option", "key 58 up", "key 48 down '\t'", "key 48 up '\t'",
                                        "key 123 down", "key 123 up", "key 36 down '\r'", "key 36 up '\r'",
                                        "key 18 down '1'", "key 18 up '1'", "key 56 down shift",
                                        "key 18 down '!' shift", "key 18 up '!' shift", "key 56 up"}));
    EXPECT_TRUE(rig.view->hasFocus());
}

// A character that no key of a US keyboard makes (the desktop's layout
// has it) is typed as text, after what came before it and before what
// follows; its key-up sends nothing.
TEST_F(DeviceScreenInputFixture, ACharacterWithoutAKeyIsTypedAsText) {
    ScreenInputRig rig;
    QTest::keyClick(rig.view, Qt::Key_Z, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Click, rig.view, Qt::Key_Ediaeresis, QStringLiteral("ë"), Qt::NoModifier);
    // One beyond the basic plane, as the desktop hands it: two UTF-16 units.
    QTest::sendKeyEvent(QTest::Click, rig.view, Qt::Key_unknown, QString::fromUtf8("\U0001F600"), Qt::NoModifier);
    QTest::keyClick(rig.view, Qt::Key_1);
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->calls("key").size() == 4; }));
    EXPECT_EQ(lines(rig.engine->calls()),
              (std::vector<std::string>{"key 6 down 'z'", "key 6 up 'z'", "type ë", "type \U0001F600", "key 18 down '1'",
                                        "key 18 up '1'"}));
}

// The window's shortcuts: those with Ctrl work as ever, those without give
// way to the device while the mirror has the focus.
TEST_F(DeviceScreenInputFixture, CtrlShortcutsRunAndPlainOnesGiveWayToTheDevice) {
    ScreenInputRig rig;
    int withCtrl = 0, plain = 0;
    auto* ctrlK = new QAction(rig.window.get());
    ctrlK->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    QObject::connect(ctrlK, &QAction::triggered, [&] { ++withCtrl; });
    auto* justK = new QAction(rig.window.get());
    justK->setShortcut(QKeySequence(Qt::Key_K));
    QObject::connect(justK, &QAction::triggered, [&] { ++plain; });
    rig.window->addAction(ctrlK);
    rig.window->addAction(justK);

    QTest::keyClick(rig.view, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(rig.view, Qt::Key_K);
    EXPECT_EQ(withCtrl, 1);
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"key 40 down 'k'", "key 40 up 'k'"}));
}

// Keys held when the focus goes come up on the device, lowest key code
// first; the focus coming back lets go of the device's modifiers.
TEST_F(DeviceScreenInputFixture, HeldKeysComeUpWhenTheViewLosesTheFocus) {
    ScreenInputRig rig;
    QTest::keyPress(rig.view, Qt::Key_Shift);
    QTest::keyPress(rig.view, Qt::Key_A, Qt::ShiftModifier);
    rig.engine->clear();
    rig.field->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return rig.field->hasFocus(); }));
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"key 0 up", "key 56 up"}));
    // Their late key ups go to the field, not to the device.
    QTest::keyRelease(rig.field, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_EQ(rig.engine->calls().size(), 2u);

    rig.engine->clear();
    rig.view->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return rig.view->hasFocus(); }));
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"releaseModifiers"}));

    // The window going to the background does the same.
    QTest::keyPress(rig.view, Qt::Key_D);
    rig.engine->clear();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls().empty(); }));
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"key 2 up"}));
}

// While a text is typed, a Shift held here is lifted on the device so it
// doesn't change the text, and pressed again after it; a modifier release
// asked for meanwhile waits behind the text.
TEST_F(DeviceScreenInputFixture, HeldModifiersAreLiftedAroundTypedTextAndReleasesWaitBehindIt) {
    ScreenInputRig rig;
    QTest::keyPress(rig.view, Qt::Key_Shift);
    rig.engine->clear();
    rig.engine->holdTyping(true);
    rig.view->orderedInput().type("Ab");
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->typingStarted(); }));
    QTest::keyRelease(rig.view, Qt::Key_Shift, Qt::ShiftModifier);
    rig.view->releaseDeviceModifiers();
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"key 56 up", "type Ab"}));
    rig.engine->holdTyping(false);
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->calls().size() == 4; }));
    // Shift came up during the text, so it isn't pressed again; its key up
    // and the release follow the text.
    EXPECT_EQ(lines(rig.engine->calls()),
              (std::vector<std::string>{"key 56 up", "type Ab", "key 56 up", "releaseModifiers"}));

    // Still held when the text ends: pressed again after it.
    rig.engine->clear();
    QTest::keyPress(rig.view, Qt::Key_Shift);
    rig.view->orderedInput().type("c");
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->calls().size() == 4; }));
    EXPECT_EQ(lines(rig.engine->calls()),
              (std::vector<std::string>{"key 56 down shift", "key 56 up", "type c", "key 56 down"}));
}

// A view that goes while a key is held lets it up on the device.
TEST_F(DeviceScreenInputFixture, AViewThatGoesLetsItsHeldKeysUp) {
    ScreenInputRig rig;
    QTest::keyPress(rig.view, Qt::Key_D);
    rig.engine->clear();
    delete rig.view;
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"key 2 up"}));
}

// A shake of this device wobbles the drawn device and brings it back; a
// shake of another device, or with motion reduced, leaves it still.
TEST_F(DeviceScreenInputFixture, AShakeOfThisDeviceWobblesItsDrawingAndNoOtherDoes) {
    ScreenInputRig rig;
    rig.showPicture();
    const auto shaking = [&] { return rig.view->findChild<QVariantAnimation*>(QStringLiteral("shake")) != nullptr; };
    const auto post = [](const std::string& udid) {
        EndingThread([udid] {
            NotificationCenter::defaultCenter().post(std::string(NotificationName::deviceShaken), {{"udid", udid}});
        }).join();
    };
    post("ANOTHER-UDID");
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_FALSE(shaking());

    rig.view->reducesMotion = true;
    post(rig.session->udid);
    for (int i = 0; i < 5; ++i) runEvents();
    EXPECT_FALSE(shaking());

    rig.view->reducesMotion = false;
    post(rig.session->udid);
    ASSERT_TRUE(runEventsUntil([&] { return rig.view->shakeOffset() != 0; }));
    // The body is 144 points wide: it moves up to 6 points each way.
    double widest = 0;
    ASSERT_TRUE(runEventsUntil([&] {
        widest = std::max(widest, std::abs(rig.view->shakeOffset()));
        return !shaking();
    }));
    EXPECT_LE(widest, 6.0 + 1e-9);
    EXPECT_EQ(rig.view->shakeOffset(), 0);
}

// The desktop's input methods reach the mirror: what is being composed shows
// in the bubble over the screen and reaches nothing; what is committed is
// typed after the pause, a Backspace first taking back what is unsent, and
// a click goes after it. Paste types this computer's clipboard text on a
// device that shares no clipboard.
TEST_F(DeviceScreenInputFixture, ComposedTextIsShownThenTypedAndPasteTypesTheClipboard) {
    ScreenInputRig rig;
    rig.showPicture();
    auto* bubble = rig.view->inputMethod()->bubble();

    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(rig.view, &composing);
    ASSERT_TRUE(runEventsUntil([&] { return bubble->isVisible(); }));
    const Rect shown = rig.view->screenRect();
    const QRect screen(int(shown.origin.x), int(shown.origin.y), int(shown.size.width),
                       int(shown.size.height));
    EXPECT_TRUE(screen.intersects(bubble->geometry()))
        << bubble->geometry().x() << "," << bubble->geometry().y();
    EXPECT_TRUE(rig.engine->calls().empty());

    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("你好"));
    QCoreApplication::sendEvent(rig.view, &committed);
    QTest::keyClick(rig.view, Qt::Key_Backspace);
    EXPECT_TRUE(rig.engine->calls().empty());
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("type").empty(); }));
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"type 你"}));
    ASSERT_TRUE(runEventsUntil([&] { return !bubble->isVisible(); }));

    // Committed text then a click: the click waits for the text.
    rig.engine->clear();
    QInputMethodEvent more;
    more.setCommitString(QStringLiteral("x"));
    QCoreApplication::sendEvent(rig.view, &more);
    QTest::mouseClick(rig.view, Qt::LeftButton, Qt::NoModifier, rig.at(0.25, 0.25));
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->calls().size() == 3; }));
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"type x", "touch began (0.250, 0.250)",
                                                                    "touch ended (0.250, 0.250)"}));

    rig.engine->clear();
    QApplication::clipboard()->setText(QStringLiteral("from here"));
    rig.view->paste();
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("type").empty(); }));
    EXPECT_EQ(lines(rig.engine->calls()), (std::vector<std::string>{"type from here"}));
}

// A wheel over the screen scrolls the device there, the gesture ending after
// its quiet; Ctrl and the wheel pinch it.
TEST_F(DeviceScreenInputFixture, AWheelOverTheScreenScrollsTheDeviceAndCtrlPinchesIt) {
    ScreenInputRig rig;
    rig.showPicture();
    const QPointF over(rig.at(0.5, 0.25));
    QWheelEvent wheel(over, rig.view->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(rig.view, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    ASSERT_TRUE(runEventsUntil([&] {
        const auto scrolls = rig.engine->calls("scroll");
        return !scrolls.empty() && scrolls.back().scrollPhase == ScrollPhase::ended;
    }));
    const auto scrolls = rig.engine->calls("scroll");
    EXPECT_EQ(scrolls.front().scrollPhase, ScrollPhase::began);
    EXPECT_EQ(pointText(scrolls.front().at), "(0.500, 0.250)");
    double dy = 0;
    for (const auto& call : scrolls) dy += call.delta.dy;
    EXPECT_NE(dy, 0);
    EXPECT_TRUE(rig.engine->calls("magnify").empty());

    rig.engine->clear();
    QWheelEvent zoom(over, rig.view->mapToGlobal(over), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(rig.view, &zoom);
    ASSERT_TRUE(runEventsUntil([&] { return !rig.engine->calls("magnify").empty(); }));
    EXPECT_TRUE(rig.engine->calls("scroll").empty());
}
