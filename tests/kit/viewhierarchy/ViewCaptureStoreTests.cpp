// The inspector store: captures per device with their progress and
// failures, refreshes that keep or change a window's snapshot, agent
// captures and window requests. The test thread plays the main loop; the
// captures run on threads of their own as the app runs them.
#include "viewcapture/ViewCaptureStore.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ScriptedEngine.h"
#include "foundation/MainQueue.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

// Each call draws a new random id, so tests can tell which of two snapshots the store kept even
// when other fields match.
ViewHierarchySnapshot snapshotNamed(std::string app) {
    ViewHierarchySnapshot snapshot;
    snapshot.id = Uuid::random();
    snapshot.appName = std::move(app);
    return snapshot;
}

// A capture function that waits until the test lets it finish.
struct GatedCapturer {
    // Guards `calls` and `progress`, which the capture thread writes. The tests read them without
    // the lock, but only once a future has shown that the write is over.
    std::mutex lock;
    int calls = 0;
    std::function<void(const std::string&)> progress;
    // Good for one capture: a second set_value on the same promise throws std::future_error. A
    // test that captures twice must therefore assign new promises to `entered` and `result` before
    // the second capture starts.
    std::promise<void> entered;
    // May be set before the capture begins; the capturer then runs straight through without
    // waiting.
    std::promise<std::optional<ViewHierarchySnapshot>> result;  // none: fail

    // The returned function holds `this`, so the gate has to outlive each capture. The fixture
    // declares `gate` ahead of `store` for that reason, since members are destroyed in reverse
    // order.
    ViewInspectorStore::Capturer function() {
        return [this](DeviceEngine&, bool, const std::function<void(const std::string&)>& report) {
            {
                std::lock_guard guard(lock);
                ++calls;
                progress = report;
            }
            // Comes after `progress` is stored, so a test that has seen `entered` may call
            // `gate.progress` at once.
            entered.set_value();
            auto answer = result.get_future().get();
            if (!answer) throw TolvaneError("The debugger couldn't attach.");
            return *answer;
        };
    }
};

class ViewInspectorStoreTests : public ::testing::Test {
protected:
    // The main queue is shared by the whole process. Resetting it on both sides of a test keeps
    // work queued by one test from running in the next.
    ViewInspectorStoreTests() { MainQueue::resetForTesting(); }
    ~ViewInspectorStoreTests() override { MainQueue::resetForTesting(); }

    GatedCapturer gate;
    std::shared_ptr<ViewInspectorStore> store = ViewInspectorStore::create(gate.function());
    ScriptedEngine engine;

    // Runs `work` on a thread while the test thread serves the main loop.
    Aside<void> offMain(std::function<void()> work) { return aside(std::move(work)); }

    // Takes the future of `entered`, which a promise gives out only once, so call this at most
    // once for each promise. The wait of zero seconds only polls, leaving the loop free to run
    // main-queue work the capture may depend on.
    void serveUntilEntered() {
        auto entered = gate.entered.get_future();
        ASSERT_TRUE(MainQueue::runUntil(
            [&] { return entered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(30)));
    }
    void serveUntilDone(const Aside<void>& done) {
        ASSERT_TRUE(MainQueue::runUntil(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(30)));
    }
};

TEST_F(ViewInspectorStoreTests, WindowCaptureStoresTheSnapshotOnceAndShowsProgress) {
    int captureChanges = 0;
    auto watch = store->capturesChanged.connect([&] { ++captureChanges; });
    // `secondID` starts out filled so that finding it empty later proves the refused capture
    // really returned nothing.
    std::optional<Uuid> firstID, secondID = Uuid::random();
    auto first = offMain([&] { firstID = store->capture(engine); });
    serveUntilEntered();
    ASSERT_TRUE(store->isCapturing("UDID-TEST"));
    EXPECT_EQ(store->captures().at("UDID-TEST").status, "Starting…");

    // A second press while the first runs does nothing.
    auto second = offMain([&] { secondID = store->capture(engine); });
    serveUntilDone(second);
    second.get();
    EXPECT_EQ(secondID, std::nullopt);

    gate.progress("Reading the views…");
    // The new status needn't be there when the report returns, so the test serves the main loop
    // until it shows.
    ASSERT_TRUE(MainQueue::runUntil([&] { return store->captures().at("UDID-TEST").status == "Reading the views…"; }));

    auto made = snapshotNamed("Notes");
    gate.result.set_value(made);
    serveUntilDone(first);
    first.get();
    EXPECT_EQ(gate.calls, 1);
    EXPECT_FALSE(store->isCapturing("UDID-TEST"));
    ASSERT_TRUE(store->snapshot(made.id));
    EXPECT_EQ(firstID, made.id);  // the window to open shows it
    EXPECT_EQ(store->deviceUDID(made.id), "UDID-TEST");
    EXPECT_EQ(captureChanges, 3);  // started, progress, ended

    // A report after the end brings nothing back.
    gate.progress("Late");
    // Runs whatever the late report queued; without this the check below could pass merely because
    // it came too early.
    MainQueue::drain();
    EXPECT_TRUE(store->captures().empty());
}

TEST_F(ViewInspectorStoreTests, AgentCaptureIsRefusedWhileTheDeviceIsCaptured) {
    auto window = offMain([&] { store->capture(engine); });
    serveUntilEntered();
    std::string message;
    // The exception is caught on the worker thread and kept as text. Reading `message` on the test
    // thread is sound only after serveUntilDone has seen the work end.
    auto agent = offMain([&] {
        try {
            store->captureForAgent(engine, false);
        } catch (const ViewInspectorStore::Busy& busy) {
            message = busy.what();
        }
    });
    serveUntilDone(agent);
    EXPECT_EQ(message,
              "Test Phone's views are being read already (Tolvane's 3D button): call view_hierarchy again in a moment.");
    gate.result.set_value(snapshotNamed("Notes"));
    serveUntilDone(window);
    // One snapshot, the window's: the refused agent neither added its own nor disturbed the
    // capture under way.
    EXPECT_EQ(store->snapshots().size(), 1u);
}

TEST_F(ViewInspectorStoreTests, AgentCaptureStoresNothingAndPassesErrorsOn) {
    gate.result.set_value(std::nullopt);
    std::string message;
    auto agent = offMain([&] {
        try {
            store->captureForAgent(engine, true);
        } catch (const TolvaneError& error) {
            message = error.what();
        }
    });
    serveUntilDone(agent);
    EXPECT_EQ(message, "The debugger couldn't attach.");
    // A window's capture turns the same error into an entry in failures() and an empty id. For an
    // agent the exception is the only trace.
    EXPECT_TRUE(store->failures().empty());
    EXPECT_TRUE(store->captures().empty());
    EXPECT_TRUE(store->snapshots().empty());
}

TEST_F(ViewInspectorStoreTests, FailureStaysUntilTheNextCaptureStarts) {
    gate.result.set_value(std::nullopt);
    std::optional<Uuid> failedID = Uuid::random();
    auto failing = offMain([&] { failedID = store->capture(engine); });
    serveUntilDone(failing);
    EXPECT_EQ(failedID, std::nullopt);
    EXPECT_EQ(store->failures().at("UDID-TEST"), "The debugger couldn't attach.");
    EXPECT_TRUE(store->snapshots().empty());

    // The first capture used up both promises. They may be replaced here because serveUntilDone
    // has shown that no thread still uses them.
    gate.entered = {};
    gate.result = {};
    auto again = offMain([&] { store->capture(engine); });
    serveUntilEntered();
    // Checked while the new capture still waits at the gate: starting clears the failure, not
    // succeeding.
    EXPECT_TRUE(store->failures().empty());
    gate.result.set_value(snapshotNamed("Notes"));
    serveUntilDone(again);
    store->dismissFailure("UDID-TEST");  // nothing to forget: no change
}

TEST_F(ViewInspectorStoreTests, RefreshKeepsOrChangesTheIdAndDropsWhatAClosedWindowWanted) {
    struct Case {
        bool keepingID;
        bool closeMeanwhile;
    };
    // In order: the window keeps its id, the window moves to the new snapshot's id, and the window
    // closes during the capture.
    for (const auto& c : std::vector<Case>{{true, false}, {false, false}, {true, true}}) {
        auto old = snapshotNamed("Old");
        store->insert(old, "UDID-TEST");
        gate.entered = {};
        gate.result = {};
        std::optional<Uuid> answered;
        auto refresh = offMain([&] { answered = store->capture(engine, old.id, c.keepingID); });
        serveUntilEntered();
        // The capturer is waiting at the gate here, so its result arrives for an id that the store
        // no longer holds.
        if (c.closeMeanwhile) store->release(old.id);
        auto fresh = snapshotNamed("New");
        gate.result.set_value(fresh);
        serveUntilDone(refresh);

        if (c.closeMeanwhile) {
            EXPECT_TRUE(store->snapshots().empty());
            EXPECT_EQ(answered, std::nullopt);
        } else {
            ASSERT_EQ(store->snapshots().size(), 1u);
            const auto kept = c.keepingID ? old.id : fresh.id;
            EXPECT_EQ(answered, kept);
            ASSERT_TRUE(store->snapshot(kept));
            EXPECT_EQ(store->snapshot(kept)->appName, "New");
            EXPECT_EQ(store->deviceUDID(kept), "UDID-TEST");
            // Empties the store, because the next case again expects exactly one snapshot.
            store->release(kept);
        }
    }
}

TEST_F(ViewInspectorStoreTests, OnlyTheLatestWindowRequestStaysPending) {
    int requestChanges = 0;
    auto watch = store->windowRequestsChanged.connect([&] { ++requestChanges; });
    auto first = snapshotNamed("First");
    auto second = snapshotNamed("Second");
    store->requestWindow(first, "UDID-A");
    // Replaces the first request before anyone took it, and the first snapshot and its device go
    // with it.
    store->requestWindow(second, "UDID-B");
    EXPECT_FALSE(store->snapshot(first.id));
    EXPECT_FALSE(store->deviceUDID(first.id));
    EXPECT_EQ(store->takeWindowRequests(), (std::vector<Uuid>{second.id}));
    EXPECT_EQ(store->deviceUDID(second.id), "UDID-B");
    // Two requests and one taking of a filled list make three.
    EXPECT_EQ(requestChanges, 3);
    EXPECT_TRUE(store->takeWindowRequests().empty());
    EXPECT_EQ(requestChanges, 3);  // taking an empty list tells nobody

    auto loose = snapshotNamed("Loose");
    // A snapshot may be stored without a device; it is found by id while its UDID stays empty.
    store->insert(loose, std::nullopt);
    EXPECT_TRUE(store->snapshot(loose.id));
    EXPECT_FALSE(store->deviceUDID(loose.id));
}

}  // namespace
}  // namespace tolvane::testing
