// The desktop's input methods on a mirror view, driven by real input-method
// events through a widget that forwards them as the device screen view
// does: a composition shows in the bubble and types nothing, committed text
// is typed after the pause, a cleared composition hides the bubble, the
// bubble sits at the bottom of the screen within its width, keeps the end
// of a long text, lets clicks through, and places the input method's
// candidates below it.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QInputMethodEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "mirror/CompositionBubble.h"
#include "mirror/MirrorInputMethod.h"
#include "typing/KeyboardRouting.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Stands where the device screen view stands: forwards its input-method
// events and queries, and notes the clicks that reach it.
class InputMethodHost : public QWidget {
  public:
    InputMethodHost() {
        setAttribute(Qt::WA_InputMethodEnabled);
        setFocusPolicy(Qt::StrongFocus);
        // Paints the white background set below, so that the dark bubble stands out when a test
        // reads pixels from a grab.
        setAutoFillBackground(true);
        QPalette light = palette();
        light.setColor(QPalette::Window, Qt::white);
        setPalette(light);
        resize(400, 800);
    }
    // Null until the fixture sets it. The handlers below use it unchecked, so it must be set
    // before the widget is shown or sent an event.
    MirrorInputMethod* inputMethod = nullptr;
    int clicks = 0;

  protected:
    void inputMethodEvent(QInputMethodEvent* event) override { inputMethod->inputMethodEvent(event); }
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
        return inputMethod->inputMethodQuery(query);
    }
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

struct MirrorInputMethodFixture : ::testing::Test {
    std::unique_ptr<InputMethodHost> host;
    std::vector<std::string> typed;
    std::string pending;            // what the device is still typing
    // Its edges give the numbers used below: the bottom is 40 + 700 = 740 and the middle is 20 +
    // 360 / 2 = 200.
    Rect screen{20, 40, 360, 700};  // the device screen in the host

    void SetUp() override {
        qtApplication();
        host = std::make_unique<InputMethodHost>();
        MirrorInputMethod::Hooks hooks;
        hooks.type = [this](const std::string& text) { typed.push_back(text); };
        // This hook and screenRect read the fixture's members when called, so a test can change
        // pending and see it at the next refresh.
        hooks.pendingText = [this] { return pending; };
        hooks.screenRect = [this] { return screen; };
        host->inputMethod = new MirrorInputMethod(host.get(), hooks);
        host->show();
        runEvents();
    }
    // The host is declared first and would be destroyed last, after the strings its hooks refer
    // to. Resetting it here keeps those alive until it is gone.
    void TearDown() override { host.reset(); }

    MirrorInputMethod& inputMethod() { return *host->inputMethod; }
    CompositionBubble& bubble() { return *inputMethod().bubble(); }

    // Sends a preedit string with no commit. A negative cursor leaves the cursor attribute out, as
    // when an input method does not give a position.
    void compose(const QString& preedit, int cursor = -1) {
        QList<QInputMethodEvent::Attribute> attributes;
        if (cursor >= 0) attributes.append({QInputMethodEvent::Cursor, cursor, 1});
        QInputMethodEvent event(preedit, attributes);
        // sendEvent delivers before it returns, so tests can check the bubble straight after
        // compose() or commit().
        QCoreApplication::sendEvent(host.get(), &event);
    }
    // The event's preedit is empty, so a commit also ends the composition. replaceFrom counts from
    // the cursor, and a negative value reaches back into earlier text.
    void commit(const QString& text, int replaceFrom = 0, int replaceLength = 0) {
        QInputMethodEvent event;
        event.setCommitString(text, replaceFrom, replaceLength);
        QCoreApplication::sendEvent(host.get(), &event);
    }
};

TEST_F(MirrorInputMethodFixture, ACompositionShowsInTheBubbleUnderlinedAndTypesNothing) {
    compose("にほん", 3);
    EXPECT_TRUE(bubble().isVisible());
    EXPECT_EQ(bubble().shownText(), "にほん");
    EXPECT_TRUE(bubble().label()->text().contains("text-decoration:underline"));
    EXPECT_TRUE(typed.empty());
    EXPECT_FALSE(inputMethod().composition().flushScheduled()) << "nothing waits to be typed";
    // The three characters are three UTF-16 units, so cursor 3 is the end of the text, with
    // nothing selected.
    EXPECT_EQ(inputMethod().composition().markedSelection(), (TextComposition::Range{3, 0}));

    // The bubble's dark body over the light view, left of its text.
    const QImage picture = host->grab().toImage();
    const QRect frame = bubble().geometry();
    // Five pixels inside the bubble's left edge must be dark, and four pixels outside it must
    // still be the host's white.
    EXPECT_LT(qGray(picture.pixel(frame.left() + 5, frame.center().y())), 60);
    EXPECT_GT(qGray(picture.pixel(frame.left() - 4, frame.center().y())), 200);
}

TEST_F(MirrorInputMethodFixture, CommittedTextIsTypedWhenThePauseEndsAndShownUntilThen) {
    compose("にほん", 3);
    QElapsedTimer clock;
    // Started before the commit, so the measured time covers the whole pause and 550 ms holds as a
    // lower limit.
    clock.start();
    commit("日本");
    EXPECT_TRUE(typed.empty()) << "typed only after the pause";
    EXPECT_EQ(bubble().shownText(), "日本");
    EXPECT_FALSE(bubble().label()->text().contains("underline"));

    ASSERT_TRUE(runEventsUntil([&] { return !typed.empty(); }));
    EXPECT_GE(clock.elapsed(), 550);
    EXPECT_EQ(typed, std::vector<std::string>{"日本"});
    EXPECT_TRUE(bubble().isHidden()) << "nothing left to show";

    // While the device still types it, the bubble shows it dimmed.
    pending = "日本";
    // Changing pending tells nobody, so the bubble has to be asked to read it again.
    inputMethod().refreshBubble();
    EXPECT_TRUE(bubble().isVisible());
    EXPECT_TRUE(bubble().label()->text().contains("rgba(255,255,255,0.55)"));
    pending.clear();
    inputMethod().refreshBubble();
    EXPECT_TRUE(bubble().isHidden());
}

TEST_F(MirrorInputMethodFixture, AClearedCompositionHidesTheBubbleAndTypesNothing) {
    compose("か", 1);
    ASSERT_TRUE(bubble().isVisible());
    // An empty preedit with no commit string is how an input method reports a cancelled
    // composition.
    compose("");
    EXPECT_TRUE(bubble().isHidden());
    EXPECT_FALSE(inputMethod().composition().hasMarkedText());
    EXPECT_FALSE(inputMethod().composition().flushScheduled());
    // Finishing now must not bring back the cancelled text.
    inputMethod().finishComposition();
    EXPECT_TRUE(typed.empty());
}

TEST_F(MirrorInputMethodFixture, FinishingSendsCommittedTextAndTheCompositionAtOnce) {
    commit("日本");
    compose("ご", 1);
    inputMethod().finishComposition();
    // Sent as one string, committed text first and the open composition after it, without waiting
    // for the pause.
    EXPECT_EQ(typed, std::vector<std::string>{"日本ご"});
    EXPECT_TRUE(bubble().isHidden());
}

TEST_F(MirrorInputMethodFixture, DeleteTakesBackUnsentTextThenLeavesTheKeyToTheDevice) {
    commit("ab");
    // True means the key was used up on unsent text. "ab" takes two deletes; the third finds
    // nothing and returns false, so the key is left for the device.
    EXPECT_TRUE(inputMethod().deleteBackward());
    EXPECT_EQ(bubble().shownText(), "a");
    EXPECT_TRUE(inputMethod().deleteBackward());
    EXPECT_FALSE(inputMethod().deleteBackward());
    EXPECT_TRUE(bubble().isHidden());
    inputMethod().finishComposition();
    EXPECT_TRUE(typed.empty());
}

TEST_F(MirrorInputMethodFixture, ARecommitReplacingTheUnsentTailReplacesItInsteadOfAppending) {
    commit("かな");
    // Starts two units back and replaces two, which is all of the unsent text, so the new word
    // stands alone with the cursor at 2.
    commit("仮名", -2, 2);
    EXPECT_EQ(inputMethod().inputMethodQuery(Qt::ImSurroundingText).toString(), "仮名");
    EXPECT_EQ(inputMethod().inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
    // Only two units are unsent, so a start three back lies one before them. Nothing is replaced
    // and the result is the two characters plus "!".
    commit("!", -3, 3);  // reaches into text the device already has: appended
    inputMethod().finishComposition();
    EXPECT_EQ(typed, std::vector<std::string>{"仮名!"});
}

TEST_F(MirrorInputMethodFixture, TheBubbleSitsAtTheScreensBottomNoWiderThanItAndKeepsTheEndOfLongText) {
    compose("a");
    QRect frame = bubble().geometry();
    // QRect::bottom() is the last row inside, hence the + 1. The bubble ends 12 above the screen's
    // bottom at 740.
    EXPECT_EQ(frame.bottom() + 1, 740 - 12);
    EXPECT_NEAR(frame.center().x(), 200, 1);
    EXPECT_GE(frame.width(), 40);
    EXPECT_LT(frame.width(), 100);
    EXPECT_EQ(frame.height() % 2, 0);

    const QString longText = "START " + QString("long text ").repeated(40) + "THE END";
    compose(longText);
    frame = bubble().geometry();
    // The width stops at the screen's 360 less 12 on each side, which also puts the left edge at
    // 32.
    EXPECT_EQ(frame.width(), 360 - 24);
    EXPECT_EQ(frame.left(), 20 + 12);
    // The label holds the shortened text that is drawn, while shownText() keeps the full string.
    const QString shown = bubble().label()->text();
    EXPECT_TRUE(shown.contains("THE END"));
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "cut at its start";
    EXPECT_FALSE(shown.contains("START"));
    EXPECT_EQ(bubble().shownText(), longText) << "assistive technology reads it whole";
}

TEST_F(MirrorInputMethodFixture, ClicksPassThroughTheBubbleToTheView) {
    compose("にほん");
    const QPoint middle = bubble().geometry().center();
    // childAt skips widgets that are transparent to the mouse, so null means the visible bubble
    // does not take the click.
    EXPECT_EQ(host->childAt(middle), nullptr);
    QTest::mouseClick(host.get(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(host->clicks, 1);
}

TEST_F(MirrorInputMethodFixture, CandidatesGoBelowTheBubbleOrAlongTheScreensBottomEdge) {
    // With no bubble showing, the rectangle is the screen's last row: 40 + 700 - 1 = 739, one high
    // and as wide as the screen.
    EXPECT_EQ(inputMethod().inputMethodQuery(Qt::ImCursorRectangle).toRectF(), QRectF(20, 739, 360, 1));
    compose("にほん");
    EXPECT_EQ(inputMethod().inputMethodQuery(Qt::ImCursorRectangle).toRectF(), QRectF(bubble().geometry()));
    EXPECT_TRUE(inputMethod().inputMethodQuery(Qt::ImEnabled).toBool());
    EXPECT_EQ(inputMethod().inputMethodQuery(Qt::ImSurroundingText).toString(), "")
        << "the composition is not part of the text";
}

// Engines that take composed text, one that can refuse it, and one without.
class ComposingEngine : public ScriptedEngine, public ComposedTextTyping {
  public:
    explicit ComposingEngine(bool takes) : takes_(takes) {}
    bool takesComposedText() const override { return takes_; }
    // Does nothing, as the test asks only whether composed text is taken.
    void typeComposedText(const std::string&) override {}

  private:
    bool takes_;
};

TEST(MirrorInputMethodEngines, InputMethodsAreForEnginesThatTakeComposedText) {
    EXPECT_TRUE(MirrorInputMethod::takesComposedText(ComposingEngine(true)));
    EXPECT_FALSE(MirrorInputMethod::takesComposedText(ComposingEngine(false)));
    // A plain ScriptedEngine does not implement ComposedTextTyping, which counts the same as an
    // engine that implements it and answers false.
    EXPECT_FALSE(MirrorInputMethod::takesComposedText(ScriptedEngine()));
}

}  // namespace
