// The agents' view_hierarchy captures go through the app's one inspector
// store: while the user's 3D capture of a device runs, an agent's capture of
// the same device is refused as busy instead of running the debugger twice,
// and once it ends the agent's capture runs through the same store. The
// test thread plays the main loop; the captures run on threads of their own.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "ScriptedEngine.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "toolbase/AgentHost.h"
#include "viewcapture/ViewCaptureStore.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A capture flow that holds its first capture until the test lets it end.
struct HeldViewCapture {
    // Guards calls, which the user's capture and the agent's reach from different threads.
    std::mutex lock;
    int calls = 0;
    // Set by the first capture alone: a promise takes a value once, and a second set_value would
    // throw.
    std::promise<void> entered;
    std::promise<void> release;
    // Must stay declared below release, since members are initialised in order and this one takes
    // its future from that promise.
    std::shared_future<void> released = release.get_future().share();

    ViewInspectorStore::Capturer function() {
        // The function keeps a bare pointer to this struct, so the struct has to outlive any store
        // made with it; the fixture declares capture above store for that.
        return [this](DeviceEngine&, bool, const std::function<void(const std::string&)>&) {
            bool first = false;
            {
                // The lock covers the count only. Held through the wait below, it would block a
                // second capture before it could be counted.
                std::lock_guard guard(lock);
                first = ++calls == 1;
            }
            if (first) {
                entered.set_value();
                waitReady(released, "the test's release of the first capture");
            }
            ViewHierarchySnapshot snapshot;
            snapshot.id = Uuid::random();
            // The name tells the test which run made a snapshot: call 1 gives "Window", any later
            // call "Agent".
            snapshot.appName = first ? "Window" : "Agent";
            return snapshot;
        };
    }
};

struct AppAgentHostViewFixture : ::testing::Test {
    TempDir dir;
    // Declared above the model, so the variable is set before the model is made and stays set
    // until the model is gone.
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    HeldViewCapture capture;
    std::shared_ptr<ViewInspectorStore> store = ViewInspectorStore::create(capture.function());
    std::unique_ptr<AppModel> model;
    ScriptedEngine engine;

    void SetUp() override {
        MainQueue::resetForTesting();
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-view-test"});
        services.viewInspector = store;
        model = std::make_unique<AppModel>(false, std::move(services));
    }
    void TearDown() override {
        model.reset();
        HandoffCenter::install(nullptr);
        MainQueue::resetForTesting();
    }
    // Polls with a zero wait instead of blocking on the call, because this thread has to keep
    // running the main queue while the call is under way.
    void serveUntil(const Aside<void>& done) {
        ASSERT_TRUE(MainQueue::runUntil(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(30)));
    }
};

}  // namespace

TEST_F(AppAgentHostViewFixture, AnAgentsCaptureDuringTheUsersOneIsBusyAndRunsThroughTheStoreAfterIt) {
    // Both captures must meet in the same store, or nothing could be busy.
    ASSERT_EQ(model->viewInspector(), store);
    auto window = aside([&] { store->capture(engine); });
    auto entered = capture.entered.get_future();
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return entered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(30)));

    auto& host = model->agentHost();
    std::string refusal;
    // If the call succeeds or throws something else, refusal stays empty and the comparison below
    // fails.
    auto busy = aside([&] {
        try {
            host.viewHierarchy(engine.device(), engine, false);
        } catch (const ViewInspectorBusy& error) {
            refusal = error.what();
        }
    });
    serveUntil(busy);
    EXPECT_EQ(refusal,
              "Test Phone's views are being read already (Tolvane's 3D button): call view_hierarchy again in "
              "a moment.");

    capture.release.set_value();
    // The user's capture has to end before the agent asks again, or that call could be refused
    // too.
    serveUntil(window);
    std::optional<ViewHierarchySnapshot> read;
    auto agent =
        aside([&] { read = host.viewHierarchy(engine.device(), engine, false); });
    serveUntil(agent);
    agent.get();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->appName, "Agent");
    // The window's run is 1 and the agent's second try 2; had the refused one run as well, this
    // would be 3.
    EXPECT_EQ(capture.calls, 2) << "the refused capture never reached the debugger";
    EXPECT_EQ(store->snapshots().size(), 1u) << "the agent's capture is not kept for a window";
}

TEST_F(AppAgentHostViewFixture, AModelMadeWithoutAStoreHasOneOfItsOwn) {
    AppModel::Services services;
    // viewInspector is left unset here, so the model has to supply the store.
    services.defaults = UserDefaults::inMemory();
    services.handoff = std::make_shared<HandoffCenter>();
    services.actForUser = std::make_shared<ActForUser>(
        services.defaults, KeychainStore{"com.vantorel.tolvane.appmodel-view-test"});
    AppModel own(false, std::move(services));
    ASSERT_TRUE(own.viewInspector());
    EXPECT_NE(own.viewInspector(), store);
}

TEST_F(AppAgentHostViewFixture, ASnapshotShownToTheUserWaitsInTheStoreForItsWindowOnlyWhenTheAppHasWindows) {
    ViewHierarchySnapshot snapshot;
    snapshot.id = Uuid::random();
    snapshot.appName = "Shown";
    // From a tool's thread, as view_hierarchy with open_in_3d calls it.
    auto shown = aside([&] { model->agentHost().showViewHierarchy(snapshot, engine.device()); });
    shown.get();
    // The request may arrive through the main queue after the call has returned, so the queue is
    // run until it shows up.
    ASSERT_TRUE(
        MainQueue::runUntil([&] { return !store->windowRequests().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(store->windowRequests(), std::vector<Uuid>{snapshot.id});
    ASSERT_TRUE(store->snapshot(snapshot.id));
    EXPECT_EQ(store->deviceUDID(snapshot.id), engine.device().udid.text());

    // Headless, there is no window to show it in.
    AppModel::Services services;
    services.defaults = defaults;
    services.handoff = std::make_shared<HandoffCenter>();
    services.actForUser =
        std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-view-test"});
    // A store of its own, since the fixture's already holds the snapshot and request from the
    // first half.
    auto headlessStore = ViewInspectorStore::create(capture.function());
    services.viewInspector = headlessStore;
    AppModel headless(true, std::move(services));
    headless.agentHost().showViewHierarchy(snapshot, engine.device());
    // The condition is never true, so the queue runs for the full 50 ms, giving an unwanted
    // request time to arrive before the checks for emptiness.
    MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(headlessStore->snapshots().empty());
    EXPECT_TRUE(headlessStore->windowRequests().empty());
}
