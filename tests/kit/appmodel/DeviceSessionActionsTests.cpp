// A device session's actions over a scripted engine: the action runner's
// failures, copying the screen to a pasteboard, and turns with their timing,
// records, notes and failures.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DeviceSessionTestEngine.h"
#include "LoggedErrors.h"
#include "ScopedManualClock.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "TestSupport.h"
#include "media/ImageEncoding.h"
#include "media/SavedMedia.h"
#include "foundation/MainQueue.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

// Looks for a recent line that ends in the text, so whatever the log puts in front doesn't matter.
// The length is compared first because the subtraction would wrap around for a line shorter than
// the text.
bool actionsLogged(const std::string& text) {
    for (const auto& line : Log::recent(20))
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    return false;
}

// Adds helpers for the scripted engine. Its fields are read and written under its mutex, since the
// session calls the engine from other threads while the test runs on the main one.
struct DeviceSessionActionsFixture : DeviceSessionTestBase {
    std::size_t rotations() {
        std::lock_guard lock(engine->mutex);
        return engine->rotations.size();
    }
    // Sets how many quarter turns the engine reports for the body and the interface, then has the
    // session take them in. An empty value means the engine doesn't know. The inner block ends the
    // lock before updateGeometry, so the mutex is free if the session reads the engine.
    void showing(std::optional<std::int64_t> body, std::optional<std::int64_t> interface) {
        {
            std::lock_guard lock(engine->mutex);
            engine->bodyTurns = body;
            engine->interfaceTurns = interface;
        }
        session->updateGeometry();
    }
};

TEST_F(DeviceSessionActionsFixture, ActionFailuresAreLoggedAndShownByKind) {
    // An empty line or message means that nothing of that kind may appear, not that it goes
    // unchecked.
    struct Case {
        std::string name;
        std::optional<std::string> feature;
        std::exception_ptr failure;
        std::string errorLine, infoLine, warningMessage;
        int failureCalls;
    };
    // Only the last two rows are failures to the user. Cancelling is silent, and waking from sleep
    // leaves just an info line. The fourth row carries two texts: the English one goes to the log
    // and the German one to the warning. The last row has no feature, so its log line falls back
    // on the action text.
    const std::vector<Case> cases{
        {"succeeds", std::nullopt, nullptr, "", "", "", 0},
        {"cancelled", "rotate", std::make_exception_ptr(CancellationError()), "", "", "", 0},
        {"woke from sleep", "rotate",
         std::make_exception_ptr(TolvaneError("The Mac was asleep", ToolErrorCode::wokeFromSleep)), "",
         "rotate: The Mac was asleep", "", 0},
        {"plain TolvaneError, named by its feature", "rotate",
         std::make_exception_ptr(TolvaneError(AgentText("The device said no", "Das Gerät sagte nein"))),
         "rotate failed: The device said no", "", "Das Gerät sagte nein", 1},
        {"any error, named by its action text", std::nullopt, std::make_exception_ptr(std::runtime_error("boom")),
         "press Home failed: boom", "", "boom", 1},
    };
    for (const auto& c : cases) {
        LoggedErrors errors;
        // The session is shared by all rows, so a warning from the row before would otherwise be
        // taken for this one's.
        session->clearActionWarning();
        int failureCalls = 0;
        // Atomic because the operation sets it away from the main thread while the main thread
        // polls it.
        std::atomic<bool> ran{false};
        session->perform(
            "press Home", c.feature, engine,
            [&ran, failure = c.failure](DeviceEngine&) {
                ran = true;
                if (failure) std::rethrow_exception(failure);
            },
            [&] { ++failureCalls; });
        // Shows only that the operation began. What it led to arrives later through the main
        // queue, hence the second wait, which differs by what the row can be seen to do.
        ASSERT_TRUE(MainQueue::runUntil([&] { return ran.load(); })) << c.name;
        // The outcome comes back to the main thread after the operation.
        if (c.failureCalls)
            ASSERT_TRUE(MainQueue::runUntil([&] { return failureCalls == c.failureCalls; })) << c.name;
        else if (!c.infoLine.empty())
            ASSERT_TRUE(MainQueue::runUntil([&] { return actionsLogged(tag + c.infoLine); })) << c.name;
        else
            MainQueue::runUntil([] { return false; }, 50ms);  // nothing to wait for: give it the chance to show
        if (c.errorLine.empty())
            EXPECT_TRUE(errors.lines().empty()) << c.name;
        else
            EXPECT_EQ(errors.lines(), std::vector<std::string>{tag + c.errorLine}) << c.name;
        if (c.warningMessage.empty()) {
            EXPECT_FALSE(session->actionWarning().get()) << c.name;
        } else {
            ASSERT_TRUE(session->actionWarning().get()) << c.name;
            // The title is made from the action text even in rows where the log line uses the
            // feature.
            EXPECT_EQ(session->actionWarning().get()->title, "Couldn't press Home") << c.name;
            EXPECT_EQ(session->actionWarning().get()->message, c.warningMessage) << c.name;
        }
        EXPECT_EQ(failureCalls, c.failureCalls) << c.name;
    }
}

TEST_F(DeviceSessionActionsFixture, CopyingTheScreenNeedsAPicture) {
    MemoryPasteboard pasteboard;
    session->copyScreen(pasteboard);
    ASSERT_TRUE(session->actionWarning().get());
    EXPECT_EQ(session->actionWarning().get()->title, "Couldn't copy the screen");
    EXPECT_EQ(session->actionWarning().get()->message, "There's no picture from Test Phone yet.");
    // Without a picture the pasteboard isn't even cleared, so the user keeps what was on it.
    EXPECT_EQ(pasteboard.clears(), 0);

    // Text is put there first to show that a copy replaces the whole content: one clear, the image
    // in, the string gone.
    pasteboard.writeString("earlier");
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 2;
    picture->height = 1;
    // Two pixels by one at four bytes each.
    picture->pixels.assign(8, 255);
    {
        std::lock_guard lock(engine->picture->mutex);
        engine->picture->picture = picture;
    }
    session->copyScreen(pasteboard);
    EXPECT_EQ(pasteboard.clears(), 1);
    // Compares pointers: the pasteboard holds the engine's own picture object.
    EXPECT_EQ(pasteboard.image(), picture);
    EXPECT_FALSE(pasteboard.string());
    // The use is counted for the attempt that failed as well.
    EXPECT_EQ(features, (std::vector<std::string>{"copy_screen", "copy_screen"}));
}

TEST_F(DeviceSessionActionsFixture, ASavedScreenshotIsCopiedWrittenAsAPNGAndPublished) {
    TempDir desktop;
    MemoryPasteboard pasteboard;
    int saved = 0;

    // No picture yet: a warning, nothing copied or written.
    EXPECT_FALSE(session->saveScreenshot(desktop.path(), pasteboard, [&] { ++saved; }));
    // The warning is there as soon as the call returns false, with no wait on the main queue.
    ASSERT_TRUE(session->actionWarning().get());
    EXPECT_EQ(session->actionWarning().get()->title, "Couldn't take a screenshot");
    EXPECT_EQ(session->actionWarning().get()->message, "There's no picture from Test Phone yet.");
    EXPECT_EQ(pasteboard.clears(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(desktop.path()));

    auto picture = std::make_shared<RGBAImage>();
    picture->width = 400;
    picture->height = 200;
    picture->pixels.assign(400 * 200 * 4, 255);
    // The first channel differs from the others, so the comparison after decoding would notice
    // swapped channels, which an all-white picture would hide.
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) picture->pixels[i] = 10;  // cyan-ish, opaque
    {
        std::lock_guard lock(engine->picture->mutex);
        engine->picture->picture = picture;
    }
    // Whoever watches the desktop never sees a screenshot's name on a file
    // still being written: the name comes with the whole file.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts before the first save, so the kernel queues every event of both saves and
    // the test can read them afterwards.
    ASSERT_GE(::inotify_add_watch(watch, desktop.path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    // Two saves in the same second: the second file is numbered.
    ASSERT_TRUE(session->saveScreenshot(desktop.path(), pasteboard, [&] { ++saved; }));
    EXPECT_EQ(pasteboard.image(), picture);  // on the pasteboard at once
    // The write ends later than the call, and the callback marks its end. Only then is the
    // published screenshot read.
    ASSERT_TRUE(MainQueue::runUntil([&] { return saved == 1; }));
    const auto first = session->savedScreenshot().get();
    // The manual clock hasn't been moved, so this save gets the same time and therefore the same
    // base name as the first.
    ASSERT_TRUE(session->saveScreenshot(desktop.path(), pasteboard, [&] { ++saved; }));
    ASSERT_TRUE(MainQueue::runUntil([&] { return saved == 2; }));
    const auto second = session->savedScreenshot().get();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    const auto name = SavedMedia::fileName(SavedMedia::name("Test Phone", clock->now()));
    EXPECT_EQ(std::filesystem::path(first->path), desktop / (name + ".png"));
    EXPECT_EQ(std::filesystem::path(second->path), desktop / (name + " 2.png"));
    std::vector<std::string> named;  // the events on names a file browser shows
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char events[16384];
    // The descriptor is non-blocking: once the queue is empty, read returns -1 and the loop ends
    // instead of hanging.
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // The length is zero when an event carries no name, and then the name must not be
            // read.
            const std::string file = event->len ? event->name : "";
            // Names starting with a dot are left out: a file may be written under one before it
            // gets its visible name.
            if (!file.empty() && file[0] != '.')
                named.push_back(file + ((event->mask & IN_MOVED_TO) ? " placed" : " written to"));
            // Events vary in size: the header is followed by a name field of len bytes, padding
            // included.
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    // One event for each visible name, and each a move into place. A create, a write or a close
    // under a visible name would add a line and fail here.
    EXPECT_EQ(named, (std::vector<std::string>{name + ".png placed", name + " 2.png placed"}));
    for (const auto& entry : std::filesystem::directory_iterator(desktop.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();  // nothing hidden left

    // The file holds the picture; the banner's thumbnail is at most 160 wide.
    std::ifstream in(first->path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto read = ImageEncoding::decodePNG(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 400);
    EXPECT_EQ(read->height, 200);
    EXPECT_EQ(read->pixels, picture->pixels);
    ASSERT_TRUE(first->thumbnail);
    // Width 400 shrinks to 160, a factor of 0.4, so height 200 becomes 80.
    EXPECT_EQ(first->thumbnail->width, 160);
    EXPECT_EQ(first->thumbnail->height, 80);
    EXPECT_EQ(features, (std::vector<std::string>{"screenshot", "screenshot", "screenshot"}));

    // A folder that isn't there: the picture is copied, the save fails
    // visibly, and nothing else changes.
    LoggedErrors errors;
    // A warning left from earlier would end the wait below at once.
    session->clearActionWarning();
    // True because there was a picture to copy. The failed write is reported afterwards, through
    // the warning.
    ASSERT_TRUE(session->saveScreenshot(desktop / "gone", pasteboard, [&] { ++saved; }));
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->actionWarning().get().has_value(); }));
    // The warning names the folder as the user reads it.
    EXPECT_EQ(session->actionWarning().get()->title,
              "Couldn't save the screenshot to " + paths::shown(desktop / "gone"));
    // The callback is for finished files only, and the banner keeps the last screenshot that was
    // really saved.
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(session->savedScreenshot().get(), second);
}

// Runs on a manual clock, so the moment the engine is called can be pinned to the millisecond.
TEST_F(DeviceSessionActionsFixture, TheEngineIsAskedToTurnWhenTheTurnAnimationIsOver) {
    struct Case {
        std::optional<std::int64_t> body, interface;
        DeviceOrientation to;
        std::chrono::milliseconds wait;
    };
    // One quarter turn takes 300 ms, two take 450 and none takes no time. In the third row the
    // body stands at 3 and landscapeRight is 1, so the way is two quarters; counted from the
    // interface's 0 it would be one, or 300 ms. With neither value known there is no way to
    // measure, and the engine is asked at once.
    const std::vector<Case> cases{
        {0, 0, DeviceOrientation::landscapeRight, 300ms},
        {std::nullopt, 0, DeviceOrientation::portraitUpsideDown, 450ms},
        {3, 0, DeviceOrientation::landscapeRight, 450ms},  // the body's turns count first
        {1, 1, DeviceOrientation::portrait, 300ms},
        {std::nullopt, 0, DeviceOrientation::portrait, 0ms},
        {std::nullopt, std::nullopt, DeviceOrientation::landscapeLeft, 0ms},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        showing(c.body, c.interface);
        // The engine's list grows over all the rows, so each one is measured against the count
        // before it.
        const auto before = rotations();
        session->rotate(c.to);
        ASSERT_TRUE(session->rotation()) << i;
        EXPECT_EQ(session->rotation()->turns, quarterTurns(c.to)) << i;
        EXPECT_FALSE(session->rotation()->clockwise) << i;
        if (c.wait > 0ms) {
            // The clock may move only after the turn has gone to sleep on it; an advance made
            // earlier wouldn't count towards its wait.
            ASSERT_TRUE(clock->waitForSleepers(1)) << i;
            // One millisecond short of the end the turn still sleeps and the engine hasn't been
            // called. The next millisecond releases it.
            clock->advance(c.wait - 1ms);
            EXPECT_EQ(clock->sleepers(), 1) << i;
            EXPECT_EQ(rotations(), before) << i;
            clock->advance(1ms);
        }
        // The record of the turn outlasts the animation and is cleared only after the engine has
        // been asked.
        ASSERT_TRUE(MainQueue::runUntil([&] { return rotations() == before + 1 && !session->rotation(); })) << i;
        std::lock_guard lock(engine->mutex);
        EXPECT_EQ(engine->rotations.back(), c.to) << i;
    }
}

TEST_F(DeviceSessionActionsFixture, ReducedMotionTurnsAtOnce) {
    session->reducesMotion = [] { return true; };
    showing(0, 0);
    // A half turn, which would sleep for 450 ms. The clock is never advanced in this test, so the
    // engine can be reached only if the turn doesn't sleep at all.
    session->rotate(DeviceOrientation::portraitUpsideDown);
    EXPECT_TRUE(session->rotation());
    ASSERT_TRUE(MainQueue::runUntil([&] { return rotations() == 1; }));
    EXPECT_EQ(features, std::vector<std::string>{"rotate"});
}

TEST_F(DeviceSessionActionsFixture, AnOlderTurnLeavesTheNewerRecordAlone) {
    showing(0, 0);
    session->reducesMotion = [] { return true; };
    // The engine stops at the closed gate when asked for this orientation, which keeps the second
    // turn unfinished while the first one ends.
    engine->held = DeviceOrientation::portraitUpsideDown;
    engine->heldGate.close();
    session->rotate(DeviceOrientation::landscapeRight);
    session->rotate(DeviceOrientation::portraitUpsideDown);
    const auto newer = session->rotation()->id;
    // Two quarter turns, the newer target, even though the engine hasn't carried it out yet.
    EXPECT_EQ(session->deviceTurns().get(), 2);
    ASSERT_TRUE(MainQueue::runUntil([&] { return rotations() == 1; }));
    // Nothing visible should happen here, so there is no condition to wait for, just a short
    // stretch in which a wrong clearing would show.
    MainQueue::runUntil([] { return false; }, 50ms);  // the older turn's end reaches the main thread
    ASSERT_TRUE(session->rotation());
    // The ids tell the two records apart: the end of the older turn may clear only its own.
    EXPECT_EQ(session->rotation()->id, newer);
    EXPECT_EQ(session->deviceTurns().get(), 2);
    engine->heldGate.open();
    ASSERT_TRUE(MainQueue::runUntil([&] { return rotations() == 2 && !session->rotation(); }));
}

TEST_F(DeviceSessionActionsFixture, NotesAndFailuresOfATurnReachTheControls) {
    session->reducesMotion = [] { return true; };
    showing(0, 0);
    {
        std::lock_guard lock(engine->mutex);
        // This kind of note stays away from the user: the turn ends without a warning.
        engine->note = RotationNote(RotationNote::Kind::displayReportStayed, "The display report stayed");
    }
    session->rotate(DeviceOrientation::landscapeLeft);
    ASSERT_TRUE(MainQueue::runUntil([&] { return rotations() == 1 && !session->rotation(); }));
    // Runs whatever is still queued, so a warning on its way would be seen by the next check.
    MainQueue::drain();
    EXPECT_FALSE(session->actionWarning().get());

    {
        std::lock_guard lock(engine->mutex);
        // This kind does reach the user, as a notice and not as a failed action, with the second,
        // user-facing text as its message.
        engine->note = RotationNote(RotationNote::Kind::screenStayed, AgentText("It stayed", "Es blieb"));
    }
    session->rotate(DeviceOrientation::portrait);
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->actionWarning().get().has_value(); }));
    EXPECT_EQ(session->actionWarning().get()->title, "Screen Didn't Turn");
    EXPECT_EQ(session->actionWarning().get()->message, "Es blieb");
    EXPECT_TRUE(session->actionWarning().get()->isNotice);

    LoggedErrors errors;
    {
        std::lock_guard lock(engine->mutex);
        // The note is taken away so that the warning below can come only from the failure.
        engine->note.reset();
        engine->rotateFailure = std::make_exception_ptr(TolvaneError("The simulator didn't answer"));
    }
    session->rotate(DeviceOrientation::landscapeRight);
    // Checked before the main queue runs again: rotate itself clears the old notice, and the new
    // failure can't have arrived yet.
    EXPECT_FALSE(session->actionWarning().get()) << "a new turn clears the warning";
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->actionWarning().get().has_value(); }));
    EXPECT_EQ(session->actionWarning().get()->title, "Couldn't rotate");
    EXPECT_FALSE(session->rotation());
    // The turn was headed for 1 quarter. After the failure the value is back at the 0 that was set
    // at the start of the test.
    EXPECT_EQ(session->deviceTurns().get(), 0) << "the mirror falls back to what the engine reports";
    EXPECT_EQ(errors.lines(), std::vector<std::string>{tag + "rotate failed: The simulator didn't answer"});
}

TEST_F(DeviceSessionActionsFixture, StepsGoToTheNextAllowedOrientation) {
    session->reducesMotion = [] { return true; };
    {
        std::lock_guard lock(engine->mutex);
        engine->allowed = {DeviceOrientation::portrait, DeviceOrientation::landscapeRight};
    }
    // One quarter turn is landscapeRight, so the first step starts from an allowed orientation.
    showing(1, 1);
    session->rotateRight();
    // A step right goes from 1 down to 0, which is portrait, and is recorded as clockwise.
    EXPECT_EQ(session->rotation()->turns, 0);
    EXPECT_EQ(session->rotation()->clockwise, true);
    ASSERT_TRUE(MainQueue::runUntil([&] { return rotations() == 1 && !session->rotation(); }));
    // Sets the starting point for the way back: from 0 a step left leads up to 1,
    // counterclockwise.
    showing(0, 0);
    session->rotateLeft();
    EXPECT_EQ(session->rotation()->turns, 1);
    EXPECT_EQ(session->rotation()->clockwise, false);
    // Waits for the engine's call so that the turn isn't still on its way there when the test
    // ends.
    ASSERT_TRUE(MainQueue::runUntil([&] { return rotations() == 2; }));
}

}  // namespace
