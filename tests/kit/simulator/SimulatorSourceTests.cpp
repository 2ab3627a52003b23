#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "HostedSimulatorPlatform.h"
#include "ScopedManualClock.h"
#include "StandInSimulators.h"
#include "devices/DeviceRecord.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "private/VirtualPlatform.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimctlSimulatorSource.h"
#include "simulator/SimulatorShortlist.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::StandInSimulators;

// A fixed day instead of the current time, so that the orders by last use don't depend on when the
// tests run.
const Clock::WallTime today = Clock::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16));

// The UDID is also the name, so a list of UDIDs shows the order by name as well. The runtime
// identifier stays the same whatever version is passed: the expected orders by version rest on
// osVersion.
DeviceRecord simulator(std::string udid, SimulatorState state = SimulatorState::shutdown,
                       std::optional<Clock::WallTime> used = std::nullopt, std::string version = "27.0",
                       std::optional<std::string> family = "iPhone", std::string model = "iPhone18,3") {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(udid);
    info.name = udid;
    info.state = state;
    info.osVersion = version;
    info.productFamily = std::move(family);
    info.modelIdentifier = std::move(model);
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.lastUsedAt = used;
    return DeviceRecord(info);
}

// The AVD name serves as the name too, and the shortlist test expects the same text back as the
// record's UDID.
DeviceRecord emulator(std::string avd, AndroidEmulator::State state, std::optional<Clock::WallTime> used) {
    AndroidEmulator emu;
    emu.avdName = avd;
    emu.name = avd;
    emu.state = state;
    emu.lastUsedAt = used;
    emu.osVersion = "16";
    return DeviceRecord(emu);
}

std::vector<std::string> udids(const std::vector<DeviceRecord>& records) {
    std::vector<std::string> found;
    for (const auto& r : records) found.push_back(r.udid.text());
    return found;
}

std::vector<std::string> shortlist(const std::vector<DeviceRecord>& records, std::set<std::string> keeping = {}) {
    return udids(SimulatorShortlist::pick(records, keeping));
}

// Records that run, are kept or have been used come first, latest use first, and are not cut at
// five. Only when they are fewer than five do others fill the list up to that number.
TEST(SimulatorShortlist, RunningAndKeptFirstByUseThenRecentThenNewest) {
    EXPECT_TRUE(shortlist({}, {"x"}).empty());

    std::vector<DeviceRecord> sevenBooted;
    // Each is used an hour later than the one before, so B6 is the latest and the expected order
    // is the reverse of the order of insertion.
    for (int i = 0; i < 7; ++i)
        sevenBooted.push_back(simulator("B" + std::to_string(i), SimulatorState::booted, today + std::chrono::hours(i)));
    sevenBooted.push_back(simulator("never"));
    // Seven running ones are already past five: none of them is dropped, and "never" isn't added.
    EXPECT_EQ(shortlist(sevenBooted), (std::vector<std::string>{"B6", "B5", "B4", "B3", "B2", "B1", "B0"}));

    // One booted; the others by newest version, then phones, watches,
    // tablets, then the higher product type, then the name.
    std::vector<DeviceRecord> oneBooted{
        simulator("old", SimulatorState::shutdown, std::nullopt, "9.3"),
        simulator("tablet", SimulatorState::shutdown, std::nullopt, "26.1", "iPad", "iPad15,7"),
        simulator("watch", SimulatorState::shutdown, std::nullopt, "26.1", "Apple Watch", "Watch7,18"),
        simulator("phone b", SimulatorState::shutdown, std::nullopt, "26.1", "iPhone", "iPhone18,3"),
        simulator("phone a", SimulatorState::shutdown, std::nullopt, "26.1", "iPhone", "iPhone18,3"),
        simulator("ten", SimulatorState::shutdown, std::nullopt, "10.0"),
        simulator("running", SimulatorState::booting),
    };
    // "running" takes one place and four are left. The four with 26.1 fill them, so "ten" and
    // "old" drop out. The two phones share version and model, which leaves the name to decide.
    EXPECT_EQ(shortlist(oneBooted), (std::vector<std::string>{"running", "phone a", "phone b", "watch", "tablet"}));
    // Takes out the four with 26.1, at indexes 1 to 4, and leaves "old", "ten" and "running".
    // Versions must compare as numbers for the next check: as text, "9.3" would come before
    // "10.0".
    oneBooted.erase(oneBooted.begin() + 1, oneBooted.begin() + 5);
    EXPECT_EQ(shortlist(oneBooted), (std::vector<std::string>{"running", "ten", "old"}));

    // Kept ones come with the running in order of use; an unknown kept UDID
    // adds nothing.
    std::vector<DeviceRecord> kept{
        simulator("kept"),
        simulator("emu", SimulatorState::shutdown),
        emulator("avd", AndroidEmulator::State::booting, today),
        simulator("used", SimulatorState::shutdown, today - 24h),
        simulator("used", SimulatorState::booted, today),  // a duplicate UDID appears once
    };
    // "kept" has no time of use, so it follows those that have one but still precedes "emu", which
    // is neither running nor kept and only fills up the list.
    EXPECT_EQ(shortlist(kept, {"kept", "nobody"}), (std::vector<std::string>{"avd", "used", "kept", "emu"}));

    // Yesterday's and today's, then three by newness: five in all.
    std::vector<DeviceRecord> twoUsed{
        simulator("n1", SimulatorState::shutdown, std::nullopt, "27.1"), simulator("yesterday", SimulatorState::shutdown, today - 24h),
        simulator("n2", SimulatorState::shutdown, std::nullopt, "27.2"), simulator("today", SimulatorState::shutdown, today),
        simulator("n3", SimulatorState::shutdown, std::nullopt, "27.3"), simulator("n4", SimulatorState::shutdown, std::nullopt, "27.4"),
    };
    // Two used ones leave three places for 27.4, 27.3 and 27.2, so n1 with 27.1 is the one left
    // out.
    EXPECT_EQ(shortlist(twoUsed), (std::vector<std::string>{"today", "yesterday", "n4", "n3", "n2"}));
}

TEST(SimctlSimulatorSource, WithoutTheSimulatorToolsListsNothingAndRunsNothing) {
    testing::TempDir dir;
    // Names a file that doesn't exist in a fresh folder, so the result is the same on a machine
    // that has Xcode. The list must come back empty and not as an exception.
    testing::ScopedEnv xcrun{"TOLVANE_XCRUN", (dir / "missing-xcrun").string()};
    SimctlSimulatorSource source;
    EXPECT_FALSE(SimctlSimulatorSource::toolsPresent());
    EXPECT_EQ(source.list(), SimulatorList{});
}

TEST(SimctlSimulatorSource, CallsBackEveryFiveSecondsUntilStoppedWhenTheSetCantBeWatched) {
    StandInSimulators sims;
    // With this class missing the source can't register for the device set's notifications and has
    // to fall back to its timer.
    sims.addFault({{"missing", "SimServiceContext"}});
    priv::ScopedSimulatorPlatform installed(std::make_shared<priv::VirtualPlatform>(sims.home()));
    testing::ScopedManualClock clock;
    auto source = std::make_shared<SimctlSimulatorSource>();
    // Atomic because the callback may run on another thread than the one that reads the count.
    std::atomic<int> calls{0};
    auto count = [&] { ++calls; };

    source->watch(count);
    // The timer has to be asleep before the clock moves. Otherwise the five seconds would start
    // from a later time and the exact steps below would miss.
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(4900ms);
    // 4900 ms and 99 ms make 4999 ms, one short of the period, so the next single millisecond has
    // to bring the call.
    clock->advance(99ms);
    EXPECT_EQ(calls.load(), 0);
    clock->advance(1ms);
    // The clock's step only makes the timer due. The callback itself may come a little later,
    // hence a wait and not a plain comparison.
    ASSERT_TRUE(testing::waitUntil([&] { return calls.load() == 1; }));
    clock->advance(5s);
    ASSERT_TRUE(testing::waitUntil([&] { return calls.load() == 2; }));

    // A second watch ends the first one's timer: only the new one calls on.
    // Its timer starts whenever its setup runs, so the clock is moved on
    // until it has called once.
    std::atomic<int> newer{0};
    source->watch([&] { ++newer; });
    ASSERT_TRUE(testing::waitUntil([&] {
        clock->advance(1s);
        return newer.load() >= 1;
    }));
    // The clock has moved on far enough for the newer timer to fire, and the replaced watch still
    // hasn't added to its two calls.
    EXPECT_EQ(calls.load(), 2);

    source->stopWatching();
    source->stopWatching();  // nothing watched: fine
    // Read after the stop, so that calls made before it don't count as failures. The ten seconds
    // that follow would be two periods of a live timer.
    const int heard = newer.load();
    clock->advance(10s);
    // Let any queued run through before looking.
    DispatchQueue::global().sync([] {});
    EXPECT_EQ(newer.load(), heard);
    EXPECT_EQ(calls.load(), 2);
}

TEST(SimctlSimulatorSource, HearsOfSimulatorsMadeBootedAndShutDownWithoutWaitingForATimer) {
    StandInSimulators sims;
    priv::ScopedSimulatorPlatform installed(std::make_shared<priv::VirtualPlatform>(sims.home()));
    // Time stands still: only the device set's notifications can call back.
    testing::ScopedManualClock clock;
    auto source = std::make_shared<SimctlSimulatorSource>();
    std::atomic<int> calls{0};
    source->watch([&] { ++calls; });

    const auto udid = sims.create("Watched Phone");
    sims.boot(udid);
    ASSERT_TRUE(testing::waitUntil([&] { return calls.load() > 0; }, 10s));
    // Making and booting the simulator may each call back, so the test takes the count as it finds
    // it and asks only for more after the shutdown.
    const int heard = calls.load();
    sims.shutdown(udid);
    EXPECT_TRUE(testing::waitUntil([&] { return calls.load() > heard; }, 10s));
    EXPECT_EQ(clock->sleepers(), 0);  // no polling timer was made
    source->stopWatching();
}

TEST(SimctlSimulatorSource, OneRegistrationAtATimeCallsForTheWatchedNotificationsOnly) {
    testing::InstalledHostedPlatform hosted;
    // The device set of the hosted platform, which counts its registered handlers and lets the
    // test post notifications to them.
    auto& set = *hosted.platform->set;
    auto source = std::make_shared<SimctlSimulatorSource>();
    std::atomic<int> calls{0};
    auto count = [&] { ++calls; };
    auto notification = [](const char* name) {
        return priv::XpcValue::dictionary({{"notification", priv::XpcValue::string(name)}});
    };

    auto& faults = hosted.platform->faults;
    source->watch(count);
    // Setup has to have registered the first handler before the second watch starts, or the counts
    // of registrations below would not be certain.
    ASSERT_TRUE(testing::waitUntil([&] { return set.handlers() == 1; }));
    // The first registration goes once the second is made, whether the second
    // watch found it kept or the first one's setup found itself replaced.
    source->watch(count);
    // Two registrations and one removal leave one handler. All three numbers are needed: one
    // handler alone would also be true before the second watch had done anything.
    ASSERT_TRUE(testing::waitUntil([&] {
        return faults.calls("registerNotificationHandler") == 2 &&
               faults.calls("unregisterNotificationHandler") == 1 && set.handlers() == 1;
    }));
    set.post(notification("device_added"));
    // No wait is needed here: the handler has been called by the time post returns.
    EXPECT_EQ(calls.load(), 1);
    set.post(notification("availableDevices_changed"));
    set.post(notification("device_booted_elsewhere"));
    set.post(priv::XpcValue::dictionary());
    // Of the three posts only "availableDevices_changed" counts, which takes the calls from 1 to
    // 2. A name that isn't watched and a message without a name are both passed over.
    EXPECT_EQ(calls.load(), 2);

    // A registration still being set up when the watch stops is taken off by
    // its own setup.
    source->stopWatching();
    EXPECT_TRUE(testing::waitUntil([&] { return set.handlers() == 0; }));
    set.post(notification("device_removed"));
    EXPECT_EQ(calls.load(), 2);

    // A set that raises while the watch is taken off doesn't reach the caller.
    source->watch(count);
    ASSERT_TRUE(testing::waitUntil([&] { return set.handlers() == 1; }));
    // Taken before the stop, so that the last check looks for exactly one more removal.
    const int unregistered = faults.calls("unregisterNotificationHandler");
    faults.raise("unregisterNotificationHandler", priv::PlatformException("NSInternalInconsistencyException", "gone"),
                 1);
    EXPECT_NO_THROW(source->stopWatching());
    // Shows that the raising call was really made. Without this the check for no exception would
    // also pass if the removal had never been tried.
    EXPECT_TRUE(
        testing::waitUntil([&] { return faults.calls("unregisterNotificationHandler") == unregistered + 1; }));
}

// A platform whose framework doesn't load, and that tells when it was asked.
struct UnloadableSimulatorPlatform : testing::HostedSimulatorPlatform {
    // Goes up before the refusal, so a test can wait until the watch has got as far as loading the
    // framework.
    std::atomic<int> asked{0};
    bool loadFramework(const std::string&) override {
        ++asked;
        return false;
    }
};

// Unlike a missing class, a framework that doesn't load brings no fallback: neither a handler nor
// a timer is made.
TEST(SimctlSimulatorSource, WithoutCoreSimulatorNothingEverCallsBack) {
    auto platform = std::make_shared<UnloadableSimulatorPlatform>();
    priv::ScopedSimulatorPlatform installed(platform);
    testing::ScopedManualClock clock;
    auto source = std::make_shared<SimctlSimulatorSource>();
    std::atomic<int> calls{0};
    source->watch([&] { ++calls; });
    ASSERT_TRUE(testing::waitUntil([&] { return platform->asked.load() > 0; }));
    platform->set->post(priv::XpcValue::dictionary({{"notification", priv::XpcValue::string("device_added")}}));
    // Two periods of the polling timer, had there been one.
    clock->advance(10s);
    DispatchQueue::global().sync([] {});
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(clock->sleepers(), 0);
    EXPECT_EQ(platform->set->handlers(), 0u);
    source->stopWatching();
}

// The registry over the real source and the stand-in: what simctl says
// reaches the device records.
class RegistryWithStandIn : public ::testing::Test {
protected:
    // The main queue is emptied first so that nothing left by an earlier test reaches this
    // registry. The registry is made but not started: a test can set up its simulators before the
    // first listing.
    void SetUp() override {
        MainQueue::resetForTesting();
        MainQueue::drain();
        DeviceRegistry::Sources sources;
        sources.simulatorSource = std::make_shared<SimctlSimulatorSource>();
        sources.defaults = UserDefaults::inMemory();
        registry = DeviceRegistry::create(sources);
    }
    // The queue is drained after the registry is gone, so that blocks it left behind run here and
    // not in the next test.
    void TearDown() override {
        registry->stop();
        registry.reset();
        MainQueue::drain();
    }
    // Drains the main queue before looking, so that updates already queued are seen. Gives nothing
    // when the UDID isn't listed.
    std::optional<DeviceRecord> record(const std::string& udid) {
        std::optional<DeviceRecord> found;
        MainQueue::drain();
        for (const auto& r : registry->allDevices())
            if (r.udid.text() == udid) found = r;
        return found;
    }
    // False also for a record that isn't there or has no simulator part, so it can be polled from
    // the start.
    bool listedWith(const std::string& udid, SimulatorState state) {
        auto r = record(udid);
        return r && r->simulator && r->simulator->state == state;
    }

    // Made with the fixture, so it is in place before SetUp creates the source, and it is
    // destroyed after the registry declared below it.
    StandInSimulators sims;
    std::shared_ptr<DeviceRegistry> registry;
};

TEST_F(RegistryWithStandIn, SimulatorsAppearWithTheirDetailsAndFollowBootAndShutdown) {
    auto phone = sims.create("Tester's iPhone");
    auto pad = sims.create("Tester's iPad", StandInSimulators::iPad);
    sims.boot(phone);

    registry->start();
    // Runs the main queue while it waits. A plain wait would block the thread that has to deliver
    // the update.
    ASSERT_TRUE(MainQueue::runUntil([&] { return listedWith(phone, SimulatorState::booted); }, 10s));
    auto shown = *record(phone);
    EXPECT_EQ(shown.name, "Tester's iPhone");
    EXPECT_EQ(shown.productType, "iPhone18,3");
    EXPECT_EQ(shown.osVersion, "27.0");
    EXPECT_EQ(shown.deviceClass, "iPhone");
    EXPECT_TRUE(shown.isConnected());
    EXPECT_FALSE(record(pad));  // never started: not shown by default

    sims.boot(pad);
    // Asks for a new listing at once, so the test doesn't rely on a notification for this change.
    registry->refreshSimulators();
    ASSERT_TRUE(MainQueue::runUntil([&] { return listedWith(pad, SimulatorState::booted); }, 10s));
    EXPECT_EQ(record(pad)->deviceClass, "iPad");

    sims.shutdown(phone);
    registry->refreshSimulators();
    // The phone stays listed after its shutdown, while the pad that had never been started was
    // left out. The time of last use checked below is what the phone has to show for its run.
    ASSERT_TRUE(MainQueue::runUntil([&] { return listedWith(phone, SimulatorState::shutdown); }, 10s));
    EXPECT_FALSE(record(phone)->isConnected());
    EXPECT_TRUE(record(phone)->simulator->lastUsedAt);
}

}  // namespace
}  // namespace tolvane
