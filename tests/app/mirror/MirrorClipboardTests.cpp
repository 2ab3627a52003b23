// Copy, Paste and Copy Screen of a mirror view between the desktop's real
// clipboard (Qt's, under the offscreen platform) and a device session whose
// small engine notes what it is asked: Paste goes through the device's
// clipboard or is typed, after the composition and in the input's turn,
// and does nothing without text; Copy brings the device's selection over,
// says when there is nothing to copy, or copies the screen's picture;
// failures show as the session's warning.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PictureOnlySurface.h"
#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "appmodel/DeviceSession.h"
#include "common/ClipboardPasteboard.h"
#include "foundation/TolvaneError.h"
#include "mirror/MirrorClipboard.h"
#include "typing/KeyboardRouting.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Copy Screen's source in these tests: snapshot() hands out whatever picture a test has set, and
// null until then.
class ClipboardTestSurface : public PictureOnlySurface {
  public:
    std::shared_ptr<const RGBAImage> snapshot() override { return picture; }
    std::shared_ptr<const RGBAImage> picture;
};

// Notes typing and clipboard calls (made on the session's worker threads);
// shares its clipboard when told to.
class ClipboardEngine : public ScriptedEngine, public ClipboardSharing {
  public:
    ClipboardEngine() : ScriptedEngine(DeviceRecord{"UDID-CLIP", "Clip Phone"}) {}

    bool shares = true;
    // Absent and empty both count as nothing to copy; CopyWithNothingSelected tries the two.
    std::optional<std::string> selection;
    // Makes copySelection and pasteFromMac throw, but not type, so a failure can be shown only on
    // the shared clipboard's path.
    bool failing = false;
    std::shared_ptr<ClipboardTestSurface> pictures = std::make_shared<ClipboardTestSurface>();

    bool sharesClipboard() const override { return shares; }
    std::optional<std::string> copySelection() override {
        // Noted before the throw, so a call that fails is still in the list.
        note("copy");
        if (failing) throw TolvaneError("The device is locked");
        return selection;
    }
    void pasteFromMac(const std::string& text) override {
        note("paste " + text);
        if (failing) throw TolvaneError("The device is locked");
    }
    void type(const std::string& text) override { note("type " + text); }
    std::shared_ptr<MirrorSurface> surface() const override { return pictures; }

    // Returns a copy made under the lock, so the test thread can compare it while a worker adds to
    // the original.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// An engine that shares nothing: typing only.
class TypingOnlyEngine : public ScriptedEngine {
  public:
    // This class does not implement ClipboardSharing, so a paste can reach it only here. The
    // caller is a worker thread, hence the lock.
    void type(const std::string& text) override {
        std::lock_guard lock(mutex);
        typed.push_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> typed;
};

struct MirrorClipboardFixture : ::testing::Test {
    std::shared_ptr<ClipboardEngine> engine = std::make_shared<ClipboardEngine>();
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<HostPasteboard> pasteboard = std::make_shared<ClipboardPasteboard>();
    std::vector<std::string> steps;  // "finish", "submit"
    std::vector<std::string> features;
    bool holding = false;  // the ordered input is busy typing: actions wait
    // Filled by the submit hook while holding is true. A test runs the actions by hand, which lets
    // it decide when each turn comes.
    std::vector<MirrorClipboard::Action> held;
    std::unique_ptr<MirrorClipboard> clipboard;

    void SetUp() override {
        // The application must exist before QGuiApplication::clipboard() is used. The clipboard
        // belongs to the whole process, so it is cleared to keep one test's text or picture out of
        // the next.
        qtApplication();
        QGuiApplication::clipboard()->clear();
        bind(engine);
    }
    void TearDown() override {
        // The clipboard object goes before its session is stopped, while the fixture members its
        // hooks write to are still alive.
        clipboard.reset();
        if (session) session->stop();
    }

    // Builds a new session and a new MirrorClipboard around the given engine. A test can call it
    // again to change engines; steps and features carry over unless the test clears them.
    void bind(std::shared_ptr<DeviceEngine> to) {
        session = DeviceSession::make(to->device(), to);
        session->featureUsed = [this](std::string_view feature) { features.emplace_back(feature); };
        MirrorClipboard::Hooks hooks;
        hooks.clipboardText = desktopClipboardText;
        hooks.finishComposition = [this] { steps.push_back("finish"); };
        // Stands in for the ordered input: the action runs inside submit when nothing is being
        // typed, or is kept in held. "submit" is noted either way, so steps shows that the action
        // was queued, not that it ran.
        hooks.submit = [this](MirrorClipboard::Action action) {
            steps.push_back("submit");
            if (holding)
                held.push_back(std::move(action));
            else
                action();
        };
        clipboard = std::make_unique<MirrorClipboard>(session, pasteboard, hooks);
    }
    // Runs the event loop until the whole list matches, order included, because the calls arrive
    // from worker threads. A missing call makes the wait fail.
    bool engineCalled(const std::vector<std::string>& calls) {
        return runEventsUntil([&] { return engine->calls() == calls; });
    }
    std::optional<DeviceSession::ActionWarning> warning() { return session->actionWarning().get(); }
};

TEST_F(MirrorClipboardFixture, PasteGoesThroughTheDevicesClipboardWhereItIsSharedElseItIsTyped) {
    for (const bool shares : {true, false}) {
        // A fresh engine starts with an empty call list, so the second round is not compared with
        // the first round's calls.
        engine = std::make_shared<ClipboardEngine>();
        engine->shares = shares;
        bind(engine);
        steps.clear();
        features.clear();
        // Text beyond ASCII also checks the conversion from Qt's string to the std::string the
        // engine gets.
        QGuiApplication::clipboard()->setText("Hello, 世界");
        clipboard->paste();
        EXPECT_TRUE(engineCalled({std::string(shares ? "paste " : "type ") + "Hello, 世界"})) << shares;
        EXPECT_EQ(steps, (std::vector<std::string>{"finish", "submit"})) << "composed text goes first";
        EXPECT_EQ(features, std::vector<std::string>{"paste"});
    }

    auto typing = std::make_shared<TypingOnlyEngine>();
    bind(typing);
    // The desktop clipboard still holds the text set in the last round of the loop, so it is not
    // set again.
    clipboard->paste();
    EXPECT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(typing->mutex);
        return typing->typed == std::vector<std::string>{"Hello, 世界"};
    }));
}

TEST_F(MirrorClipboardFixture, PasteWithoutTextOnTheClipboardDoesNothing) {
    // A clipboard can be full and still have no text: first only a picture, then an empty string.
    QImage image(8, 8, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image);
    clipboard->paste();
    QGuiApplication::clipboard()->setText("");
    clipboard->paste();
    // Can be checked without running events, since the hooks note their steps inside the paste()
    // call itself.
    EXPECT_TRUE(steps.empty()) << "no composition finished, nothing submitted";
    EXPECT_TRUE(features.empty());
}

TEST_F(MirrorClipboardFixture, PasteAndCopyWaitTheirTurnButCopyScreenGoesAtOnce) {
    engine->selection = "Selected";
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 4;
    picture->height = 6;
    // Six rows of bytesPerRow() bytes, so the buffer matches the 4 by 6 size set above.
    picture->pixels.assign(picture->bytesPerRow() * 6, 200);
    engine->pictures->picture = picture;

    holding = true;
    QGuiApplication::clipboard()->setText("Later");
    clipboard->paste();
    clipboard->copy();
    clipboard->copyScreen();
    // Two pairs for three calls: paste and copy each finish the composition and submit, while
    // copyScreen does neither.
    EXPECT_EQ(steps, (std::vector<std::string>{"finish", "submit", "finish", "submit"}));
    ASSERT_TRUE(runEventsUntil([] { return !QGuiApplication::clipboard()->image().isNull(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(4, 6));
    EXPECT_TRUE(engine->calls().empty()) << "nothing reached the device while it was typing";

    // Each starts on the device when its turn comes (they then run on
    // threads of their own).
    ASSERT_EQ(held.size(), 2u);
    // By now the screen's picture has replaced "Later" on the desktop clipboard, yet "Later" is
    // what gets pasted: the text is read when paste() is called, not when its turn comes.
    held[0]();
    EXPECT_TRUE(engineCalled({"paste Later"}));
    // Started only after the paste was seen on the engine. Two actions on threads of their own
    // could otherwise be noted in either order.
    held[1]();
    EXPECT_TRUE(engineCalled({"paste Later", "copy"}));
    EXPECT_TRUE(runEventsUntil([] { return QGuiApplication::clipboard()->text() == "Selected"; }));
}

TEST_F(MirrorClipboardFixture, CopyBringsTheDevicesSelectionToTheClipboardAndClearsAnEarlierWarning) {
    engine->selection = "Copied on the device";
    session->showNotice("Earlier", "An earlier notice");
    QGuiApplication::clipboard()->setText("before");
    clipboard->copy();
    // No events have run since copy(), so the old notice is cleared at once, not when the
    // selection arrives.
    EXPECT_FALSE(warning().has_value());
    EXPECT_TRUE(runEventsUntil([] { return QGuiApplication::clipboard()->text() == "Copied on the device"; }));
    EXPECT_EQ(steps, (std::vector<std::string>{"finish", "submit"}));
    EXPECT_EQ(features, std::vector<std::string>{"copy"});
}

TEST_F(MirrorClipboardFixture, CopyWithNothingSelectedSaysSoAndLeavesTheClipboardAlone) {
    for (const auto& selection : {std::optional<std::string>(), std::optional<std::string>("")}) {
        engine->selection = selection;
        // Removes the first round's notice; otherwise the wait below would end at once on the old
        // one.
        session->clearActionWarning();
        QGuiApplication::clipboard()->setText("before");
        clipboard->copy();
        ASSERT_TRUE(runEventsUntil([&] { return warning().has_value(); }));
        EXPECT_EQ(warning()->title, "Nothing to Copy");
        EXPECT_EQ(warning()->message, "The device's clipboard has no text: select some first.");
        // A notice, unlike the failures in the last test, where isNotice is false.
        EXPECT_TRUE(warning()->isNotice);
        EXPECT_FALSE(warning()->restartsSimulator);
        EXPECT_FALSE(warning()->id.empty());
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    }
}

TEST_F(MirrorClipboardFixture, CopyOnAnEngineThatDoesntShareCopiesTheScreenAtOnce) {
    // With no shared clipboard there is no selection to ask for, so copy() turns into Copy Screen
    // and is reported as "copy_screen", not "copy".
    engine->shares = false;
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 3;
    picture->height = 5;
    picture->pixels.assign(picture->bytesPerRow() * 5, 90);
    engine->pictures->picture = picture;
    QGuiApplication::clipboard()->setText("before");
    clipboard->copy();
    ASSERT_TRUE(runEventsUntil([] { return !QGuiApplication::clipboard()->image().isNull(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(3, 5));
    EXPECT_TRUE(steps.empty()) << "not behind the typing, no composition finished";
    EXPECT_EQ(features, std::vector<std::string>{"copy_screen"});
    EXPECT_TRUE(engine->calls().empty());
}

TEST_F(MirrorClipboardFixture, FailuresShowAsCouldntPasteOrCopy) {
    engine->failing = true;
    struct Case {
        bool paste;
        std::string title;
    };
    // The engine shares its clipboard by default, so both cases reach a call that throws. The
    // title names the action and the message is the error's own text.
    for (const auto& c : {Case{true, "Couldn't paste"}, Case{false, "Couldn't copy"}}) {
        session->clearActionWarning();
        QGuiApplication::clipboard()->setText("text");
        c.paste ? clipboard->paste() : clipboard->copy();
        ASSERT_TRUE(runEventsUntil([&] { return warning().has_value(); })) << c.title;
        EXPECT_EQ(warning()->title, c.title);
        EXPECT_EQ(warning()->message, "The device is locked");
        EXPECT_FALSE(warning()->isNotice);
    }
    // The failed copy came last and left the text that was set before it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "text");
}

}  // namespace
