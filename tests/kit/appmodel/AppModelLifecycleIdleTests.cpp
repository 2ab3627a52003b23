// Idle shutdown of the simulators the app started, on a manual clock: when
// one is due, what keeps it running, what is logged and noted for agents,
// and how a long sleep of the computer is not counted as idleness.
#include "AppModelLifecycleHarness.h"
#include "Deadlines.h"
#include "appmodel/IdleShutdownService.h"
#include "appmodel/ToolCallService.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string idlePhoneUDID = "6B1C0F5E-0000-4000-8000-00000000A001";
const std::string idleWatchUDID = "6B1C0F5E-0000-4000-8000-00000000A002";
const std::string idleOtherUDID = "6B1C0F5E-0000-4000-8000-00000000A003";

struct AppModelIdleFixture : AppModelLifecycleFixture {
    std::vector<std::pair<std::string, int>> reported;

    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        listSimulators(SimulatorState::booted);
        model->idleShutdown().busySimulators = [] {
            return std::optional<std::set<std::string>>(std::set<std::string>());
        };
        model->idleShutdown().onIdleShutdown = [this](const DeviceRecord& device, int minutes) {
            reported.emplace_back(device.udid.text(), minutes);
        };
        // The phone and the watch paired with it were started here; the
        // other phone was not.
        model->setStartedHere({{idlePhoneUDID, clock->now()}, {idleWatchUDID, clock->now()}});
    }

    void listSimulators(SimulatorState phoneState) {
        SimulatorList list;
        list.simulators = {lifecycleSimulatorInfo(idlePhoneUDID, "iPhone 17", phoneState),
                           lifecycleSimulatorInfo(idleWatchUDID, "Apple Watch", SimulatorState::booted, true),
                           lifecycleSimulatorInfo(idleOtherUDID, "iPhone 17 Pro")};
        list.pairedPhones = {{DeviceIdentifier(idleWatchUDID), DeviceIdentifier(idlePhoneUDID)}};
        registry->applySimulatorList(list);
    }

    // One idle pass at the clock's time, run to its end; the simulators it
    // shut down.
    std::vector<std::string> runPass() {
        const auto before = simulators->shutDownCalls().size();
        const auto now = clock->now();
        std::atomic<bool> done{false};
        EndingThread pass([&] {
            model->idleShutdown().shutDownIdleSimulators(now);
            done = true;
        });
        EXPECT_TRUE(MainQueue::runUntil([&] { return done.load(); }, std::chrono::seconds(20)));
        pass.join();
        MainQueue::drain();
        const auto calls = simulators->shutDownCalls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()};
    }
};

}  // namespace

TEST_F(AppModelIdleFixture, AStartedSimulatorNobodyUsesShutsDownAfterTheLimit) {
    LoggedInfo info;
    clock->advance(std::chrono::minutes(29));
    model->tick();
    EXPECT_TRUE(model->idleShutdown().idleSimulators(clock->now()).empty());

    // Due at the limit, the longest unused first; the tick starts the pass.
    clock->advance(std::chrono::minutes(1));
    EXPECT_EQ(model->idleShutdown().idleSimulators(clock->now()),
              (std::vector<std::string>{idlePhoneUDID, idleWatchUDID}));
    model->tick();
    ASSERT_TRUE(
        MainQueue::runUntil([&] { return reported.size() == 1 && !model->idleShutdown().checkingIdle(); }));
    EXPECT_EQ(reported[0], std::make_pair(idlePhoneUDID, 30));
    EXPECT_EQ(simulators->shutDownCalls(), std::vector<std::string>{idlePhoneUDID});
    EXPECT_EQ(model->idleShutdown().idleShutdownNote(idlePhoneUDID),
              "Tolvane shut it down after 30 minutes unused (Settings › General › Shut Down Idle Simulators).");
    EXPECT_TRUE(lifecycleLogged(info, "] shutting down: Tolvane started it and nothing used it for 30 minutes "
                                      "(Settings › General › Shut Down Idle Simulators)"));

    // Its watch waited while the phone was being shut down; once the phone
    // is seen down, the watch goes too. The other phone was never started here.
    EXPECT_TRUE(runPass().empty());
    listSimulators(SimulatorState::shutdown);
    model->reconcileDevices();
    EXPECT_EQ(runPass(), std::vector<std::string>{idleWatchUDID});
    clock->advance(std::chrono::hours(5));
    EXPECT_TRUE(runPass().empty());

    // The note lasts until the simulator was seen down and then runs again.
    EXPECT_TRUE(model->idleShutdown().idleShutdownNote(idlePhoneUDID));
    listSimulators(SimulatorState::booted);
    model->reconcileDevices();
    EXPECT_FALSE(model->idleShutdown().idleShutdownNote(idlePhoneUDID));
}

TEST_F(AppModelIdleFixture, TheNoteSaysTheLimitInWords) {
    for (const auto& c : std::vector<std::pair<int, std::string>>{{60, "1 hour"}, {120, "2 hours"}, {15, "15 minutes"}}) {
        model->setIdleShutDowns({{idlePhoneUDID, c.first}});
        EXPECT_EQ(model->idleShutdown().idleShutdownNote(idlePhoneUDID),
                  "Tolvane shut it down after " + c.second +
                      " unused (Settings › General › Shut Down Idle Simulators).");
    }
}

TEST_F(AppModelIdleFixture, UseAndWorkInProgressKeepStartedSimulatorsRunning) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::set<std::string> due;  // at the limit, after arranging
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, {idlePhoneUDID, idleWatchUDID}},
        {"the Simulator app in front",
         [&] {
             model->idleShutdown().frontmostBundleID = [] {
                 return std::optional<std::string>("com.apple.iphonesimulator");
             };
         },
         {}},
        {"an agent's call named the watch a minute before the limit",
         [&] { model->toolCalls().lastToolUse[idleWatchUDID] = clock->now() + std::chrono::minutes(29); },
         {}},  // the watch's use counts for its paired phone too
        {"a hand-off waits on the phone",
         [&] {
             handoff->request(lifecycleSimulator(idlePhoneUDID, "iPhone 17"), "Sign in", std::nullopt, std::nullopt,
                              true);
         },
         {}},
        {"the phone is recorded", [&] { model->mediaRunning = [](const std::string& u) { return u == idlePhoneUDID; }; },
         {}},
        {"the phone is starting", [&] { model->setSimulatorStarting(idlePhoneUDID, true); }, {}},
        {"the setting is off", [&] { model->setShutsDownIdleSimulators(false); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange();
        clock->advance(std::chrono::minutes(30));
        const auto due = model->idleShutdown().idleSimulators(clock->now());
        EXPECT_EQ(std::set<std::string>(due.begin(), due.end()), c.due);
    }
}

TEST_F(AppModelIdleFixture, ASimulatorUnderTheDebuggerIsPostponedByTheWholeLimit) {
    LoggedInfo info;
    auto busy = std::make_shared<std::set<std::string>>(std::set<std::string>{idlePhoneUDID});
    model->idleShutdown().busySimulators = [busy] { return std::optional<std::set<std::string>>(*busy); };
    clock->advance(std::chrono::minutes(30));
    EXPECT_TRUE(runPass().empty());
    EXPECT_TRUE(lifecycleLogged(info, "] not shut down while idle: an app in it is being debugged or tested"));
    clock->advance(std::chrono::minutes(29));
    EXPECT_TRUE(model->idleShutdown().idleSimulators(clock->now()).empty());

    // An app under test in its watch keeps the phone running as well.
    *busy = {idleWatchUDID};
    clock->advance(std::chrono::minutes(1));
    EXPECT_TRUE(runPass().empty());
    EXPECT_TRUE(lifecycleLogged(
        info, "] not shut down while idle: an app in its paired simulator is being debugged or tested"));

    // Processes that can't be read keep every simulator running, said once.
    model->idleShutdown().busySimulators = [] { return std::optional<std::set<std::string>>(); };
    clock->advance(std::chrono::minutes(30));
    EXPECT_TRUE(runPass().empty());
    clock->advance(std::chrono::minutes(1));
    EXPECT_TRUE(runPass().empty());
    const auto lines = info.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "idle simulators: this computer's processes couldn't be read; none shuts down until they can"),
              1);
}

TEST_F(AppModelIdleFixture, AFailedShutdownRemovesTheNoteAndWaitsTheLimitAgain) {
    LoggedErrors errors;
    simulators->failShutdown = true;
    clock->advance(std::chrono::minutes(30));
    // The phone's failure counts as use, which also spares its watch.
    EXPECT_EQ(runPass(), std::vector<std::string>{idlePhoneUDID});
    EXPECT_TRUE(lifecycleLogged(errors, "] couldn't shut it down while idle: simctl failed"));
    EXPECT_TRUE(model->idleShutDowns().get().empty());
    EXPECT_TRUE(model->simulatorsStopping().get().empty());
    EXPECT_TRUE(reported.empty());
    clock->advance(std::chrono::minutes(29));
    EXPECT_TRUE(model->idleShutdown().idleSimulators(clock->now()).empty());
}

TEST_F(AppModelIdleFixture, TimeAsleepIsNotIdleness) {
    model->tick();
    clock->advance(std::chrono::seconds(60));
    model->tick();
    const auto armed = model->idleShutdownArmed();
    clock->advance(std::chrono::seconds(61));
    model->tick();
    EXPECT_NE(model->idleShutdownArmed(), armed);
    EXPECT_EQ(model->idleShutdownArmed(), clock->now());

    // Hours asleep: nothing is due on waking; the limit counts from then.
    clock->advance(std::chrono::hours(3));
    model->tick();
    EXPECT_TRUE(model->idleShutdown().idleSimulators(clock->now()).empty());
    clock->advance(std::chrono::minutes(30));
    EXPECT_FALSE(model->idleShutdown().idleSimulators(clock->now()).empty());
}
