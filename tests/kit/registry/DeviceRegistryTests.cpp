/*
 * Drives a DeviceRegistry through fake sources, a manual clock and scripted calls, and checks its
 * order, persistence, listings, readiness checks and waits. The fixture hands the fakes to the
 * registry; a scripted call stays open until the test answers or fails it, which lets a test
 * choose the order in which answers arrive. Results come back over the main queue, which the test
 * thread itself runs, so a test has to keep serving it while it waits. Time passes only when the
 * clock is advanced, and tests first wait for a sleeper before they advance it, because a pause
 * that begins later would miss the step. The tests at the end call static text and rank functions
 * without a registry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BackgroundCall.h"
#include "RecordBuilders.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"
#include "support/FakeDeviceSources.h"
#include "support/TestSupport.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A phone as the registry knows it after lockdown was read. Without a usb value it has no link at
// all; without an os value it looks like a phone whose details are still to be read.
DeviceRecord connectedPhone(std::string udid, std::string name, std::optional<std::int64_t> usb = 3,
                        std::optional<std::string> os = "27.0") {
    DeviceRecord r(std::move(udid), std::move(name));
    r.deviceClass = "iPhone";
    r.productType = "iPhone18,1";
    r.osVersion = std::move(os);
    r.usbDeviceID = usb;
    return r;
}

// The runtime identifier is fixed and doesn't follow the os argument, so only osVersion differs
// between records made with another version.
DeviceRecord simulatorRecord(std::string udid, std::string name, std::string os = "27.0") {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(std::move(udid));
    info.name = std::move(name);
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.productFamily = "iPhone";
    info.osVersion = std::move(os);
    return DeviceRecord(info);
}

// An Android phone with a single online link. The flag says whether that link is a cable, which
// decides its place in the device order.
DeviceRecord phoneRecord(std::string id, std::string name, bool usb) {
    AndroidPhone phone(std::move(id), {AndroidPhone::Link{usb, "serial", AndroidPhone::State::online}});
    phone.deviceName = std::move(name);
    phone.model = "Pixel 9";
    return DeviceRecord(phone);
}

// A listing with one simulator whose UDID serves as a mark, so a test can tell which of several
// listings was applied.
SimulatorList listOf(std::string udid) {
    SimulatorList list;
    SimulatorInfo info;
    info.udid = DeviceIdentifier(std::move(udid));
    info.name = "iPhone";
    list.simulators.push_back(info);
    return list;
}

// Without a connection the other fields stay unset and no error is given, which is the answer the
// registry asks about again before it believes it. The lock state is separate: empty means it
// wasn't told.
DeviceProbe probeOf(bool connected, std::optional<bool> locked = std::nullopt) {
    DeviceProbe p;
    p.connected = connected;
    if (connected) {
        p.paired = true;
        p.trusted = true;
        p.developerMode = true;
    }
    p.locked = locked;
    return p;
}

// Serves the main queue on the calling thread until the condition holds, for at most 5 s of real
// time. Waiting in any other way would keep the registry's posted steps from running.
bool runMain(const std::function<bool()>& until) { return MainQueue::runUntil(until, 5s); }
// For faults that would show as something happening: give them a moment.
bool happensSoon(const std::function<bool()>& what) { return MainQueue::runUntil(what, 150ms); }

class DeviceRegistryTest : public ::testing::Test {
    // Declared first, so it is built before the other members and outlives them.
    const tolvane::testing::StandardDefaults standardDefaults;
protected:
    void SetUp() override {
        MainQueue::resetForTesting();
        MainQueue::drain();  // this thread runs the main queue
        // The manual clock has to be in place before a test creates its registry, so that the
        // registry's pauses are counted as sleepers here.
        Clock::setShared(clock);
        Log::setEcho([this](const std::string& line) {
            // Lines can be logged from background threads while the test counts them, so each
            // access takes the lock.
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        });
    }

    void TearDown() override {
        // The echo captures this fixture, so it is taken away first. Then each open call is failed
        // to free the threads that wait for an answer, and only after that is the registry stopped
        // and let go. The last drain runs what those threads posted, still under the manual clock.
        Log::setEcho({});
        sims->listing.failPending();
        android->listing.failPending();
        core->listing.failPending();
        probes.failPending();
        wifi.failPending();
        // A test can end at an ASSERT before it has made a registry, so the pointer may be null
        // here.
        if (registry) registry->stop();
        registry.reset();
        MainQueue::drain();
        Clock::setShared(nullptr);
    }

    // The base set has no simulator, Android or CoreDevice source. A test adds the ones it needs,
    // and so doesn't have to answer listings it isn't about.
    DeviceRegistry::Sources sources() {
        DeviceRegistry::Sources s;
        s.defaults = defaults;
        s.makeListener = [this](std::function<void(const Usbmux::Event&)> handler) {
            auto listener = std::make_shared<FakeUsbmuxListener>(std::move(handler));
            // Each listener is kept, so its place in the vector tells which start made it, and it
            // can still be examined after the registry has dropped it.
            listeners.push_back(listener);
            return listener;
        };
        s.listUsbmuxDevices = [this] {
            // The same lock that guards the log lines also guards this list, and the caller gets a
            // copy.
            std::lock_guard lock(logMutex);
            return usbmuxDevices;
        };
        scriptReadiness(s, probes, wifi);
        return s;
    }

    // Counts lines, not occurrences: a line that holds the fragment twice counts once. Tests
    // compare with 1 to show both that a line was written and that it wasn't repeated.
    std::size_t logged(std::string_view fragment) {
        std::lock_guard lock(logMutex);
        return std::count_if(logLines.begin(), logLines.end(),
                             [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<FakeSimulatorSource> sims = std::make_shared<FakeSimulatorSource>();
    std::shared_ptr<FakeAndroidSource> android = std::make_shared<FakeAndroidSource>();
    std::shared_ptr<FakeCoreDeviceSource> core = std::make_shared<FakeCoreDeviceSource>();
    std::vector<std::shared_ptr<FakeUsbmuxListener>> listeners;
    ScriptedCalls<DeviceProbe> probes;
    ScriptedCalls<std::optional<std::string>> wifi;
    // TearDown resets this by hand. The mutex and the lists below are used by the registry's
    // closures, yet would be destroyed before it, since members go in reverse order.
    std::shared_ptr<DeviceRegistry> registry;

    std::mutex logMutex;
    std::vector<std::string> logLines;
    std::vector<Usbmux::Device> usbmuxDevices;
};

}  // namespace

TEST_F(DeviceRegistryTest, StoreKeepsDeviceOrderAndTellsObserversOnlyOfChanges) {
    registry = DeviceRegistry::create(sources());

    AndroidEmulator emulator;
    emulator.avdName = "Pixel_8_API_35";
    emulator.name = "Pixel 8";
    // Same name and no cable for both phones, so the OS version decides: by number 18.9 comes
    // before 18.10, while as text it would be the other way round.
    auto labNew = connectedPhone("LAB-NEW", "Lab iPhone", std::nullopt, "18.10");
    labNew.networkDeviceID = 9;
    auto labOld = connectedPhone("LAB-OLD", "Lab iPhone", std::nullopt, "18.9");
    // One phone is reached over usbmuxd's network link and the other by CoreDevice. Both count as
    // not cabled, so the kind of wireless link must not part them.
    labOld.coreDeviceWiFi = true;
    std::vector<DeviceRecord> scrambled = {
        DeviceRecord(emulator),
        simulatorRecord("SIM-10", "iPhone 10"),
        phoneRecord("PHONE-WIFI", "Alpha Pixel", false),
        labNew,
        connectedPhone("CABLED", "Zed iPhone", 4),
        simulatorRecord("SIM-9", "iPhone 9"),
        labOld,
        phoneRecord("PHONE-USB", "Pixel on cable", true),
    };
    int told = 0;
    auto connection = registry->allDevicesChanged().connect([&](const auto&) { ++told; });
    for (const auto& record : scrambled) registry->store(record);

    // Cabled first (by name), then other real devices (by name, then OS
    // version by number), simulators (numbers in names by value), emulators.
    const std::vector<std::string> order = {"PHONE-USB", "CABLED",  "PHONE-WIFI", "LAB-OLD",
                                            "LAB-NEW",   "SIM-9",   "SIM-10",     "Pixel_8_API_35"};
    EXPECT_EQ(udidsOf(registry->allDevices()), order);
    // One notice for each of the eight records stored.
    EXPECT_EQ(told, 8);

    // Storing what is already there tells nobody.
    registry->store(connectedPhone("CABLED", "Zed iPhone", 4));
    EXPECT_EQ(told, 8);

    // A changed record replaces the old one and moves to its place in order.
    registry->store(connectedPhone("CABLED", "Aardvark iPhone", 4));
    EXPECT_EQ(told, 9);
    // The size is unchanged, so the record was replaced and not added. It moves from second to
    // first place, because "Aardvark iPhone" sorts before "Pixel on cable" among the cabled
    // devices.
    EXPECT_EQ(registry->allDevices().size(), order.size());
    EXPECT_EQ(registry->allDevices().front().udid.text(), "CABLED");
    EXPECT_EQ(registry->allDevices().front().name, "Aardvark iPhone");
}

TEST_F(DeviceRegistryTest, StartsFromPersistedChoicesAndHidesRemovedRealDevices) {
    auto removed = json::array({{{"udid", "abc-1"}, {"name", "Desk iPhone"}, {"symbolName", "iphone"}}}).dump();
    defaults->setData("removedDevices", std::vector<std::uint8_t>(removed.begin(), removed.end()));
    // The older list holds bare UDIDs. ABC-1 is already removed as abc-1, and old-2 stands there
    // twice, so three entries add only one.
    defaults->set("hiddenUnsupportedDevices", json::array({"ABC-1", "old-2", "old-2"}));
    defaults->set("nativeTransport", "wifi");
    defaults->set("hiddenSimulators", json::array({"S2", "S1"}));
    registry = DeviceRegistry::create(sources());

    // The older list is moved into the removed devices once, without doubles.
    const std::vector<RemovedDevice> expected = {{DeviceIdentifier("abc-1"), "Desk iPhone", "iphone"},
                                                 {DeviceIdentifier("old-2"), "old-2", "iphone"}};
    EXPECT_EQ(registry->removedDevices(), expected);
    // The old key has to go once it is moved, or the next start would read it again and bring back
    // removals the user had undone.
    EXPECT_FALSE(defaults->contains("hiddenUnsupportedDevices"));
    auto saved = defaults->data("removedDevices");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(json::parse(saved->begin(), saved->end()).get<std::vector<RemovedDevice>>(), expected);
    EXPECT_EQ(registry->transport(), NativeTransport::wifi);
    EXPECT_EQ(registry->hiddenSimulators(), (std::set<std::string>{"S1", "S2"}));

    registry->store(connectedPhone("ABC-1", "Desk iPhone"));  // removed, in another letter case
    registry->store(simulatorRecord("old-2", "iPhone 17"));  // a simulator is never removed
    registry->store(connectedPhone("keep", "Bench iPhone"));
    // Real devices come before simulators, so "keep" leads. The simulator stays although its UDID
    // is among the removed ones.
    EXPECT_EQ(udidsOf(registry->devices()), (std::vector<std::string>{"keep", "old-2"}));
    // The removed device is only hidden: device() doesn't find it, while anyRecord() still does.
    EXPECT_FALSE(registry->device("ABC-1").has_value());
    EXPECT_TRUE(registry->anyRecord("ABC-1").has_value());
    EXPECT_TRUE(registry->device("old-2").has_value());
    EXPECT_FALSE(registry->device("KEEP").has_value());  // look-up by UDID is exact
}

TEST(DeviceRegistryLoading, UnreadableRemovedDevicesGiveAnEmptyList) {
    struct Case {
        const char* what;
        std::string stored;
    } cases[] = {
        {"not JSON", "\x01\x02 not json"},
        {"an entry without its symbol", R"([{"udid":"a","name":"A"}])"},
        {"a name that is not text", R"([{"udid":"a","name":7,"symbolName":"iphone"}])"},
        {"an object instead of a list", R"({"udid":"a","name":"A","symbolName":"iphone"})"},
    };
    for (const auto& c : cases) {
        auto defaults = UserDefaults::inMemory();
        defaults->setData("removedDevices", std::vector<std::uint8_t>(c.stored.begin(), c.stored.end()));
        // One bad entry empties the whole list, and no exception gets out, so unreadable settings
        // can't keep a registry from being made.
        EXPECT_TRUE(DeviceRegistry::loadRemovedDevices(*defaults).empty()) << c.what;
        EXPECT_TRUE(defaults->contains("removedDevices")) << c.what;  // left as it was
    }
}

TEST_F(DeviceRegistryTest, AListingThatFinishesAfterALaterOneIsDropped) {
    auto s = sources();
    s.simulatorSource = sims;
    registry = DeviceRegistry::create(s);

    registry->refreshSimulators();  // listing 1
    ASSERT_TRUE(runMain([&] { return sims->listing.calls() == 1; }));
    {
        // listing 2, started later
        BackgroundCall second([&] { registry->listSimulators(); }, [&] { sims->listing.failPending(); });
        // A refresh during a listing would only be noted for later, so the second listing is made
        // by calling listSimulators on another thread. This thread has to go on serving the main
        // queue meanwhile.
        ASSERT_TRUE(runMain([&] { return sims->listing.calls() == 2; }));

        sims->listing.answer(1, listOf("NEWER"));
        ASSERT_TRUE(runMain([&] { return second.done(); }));
    }
    EXPECT_EQ(registry->simulatorList(), listOf("NEWER"));

    // Listing 1 was started first but is answered last. Its result is older than what is shown and
    // must not replace it.
    sims->listing.answer(0, listOf("OLDER"));
    // Once listing 1 is over, a new refresh can start listing 3.
    registry->refreshSimulators();
    ASSERT_TRUE(runMain([&] { return sims->listing.calls() == 3; }));
    // Checked only once listing 3 has been asked for: that can't happen before listing 1 is over,
    // so its late answer has surely been dealt with by now.
    EXPECT_EQ(registry->simulatorList(), listOf("NEWER"));

    sims->listing.answer(2, listOf("LATEST"));
    ASSERT_TRUE(runMain([&] { return registry->simulatorList() == listOf("LATEST"); }));
}

// A listing's answer the main queue drops unrun (a reset of the queue, a
// loop that ended) leaves its thread free: it neither waits for it forever,
// holding the source, nor keeps every later refresh from listing.
TEST_F(DeviceRegistryTest, AListingWhoseStepTheMainQueueDropsEndsAndTheNextRefreshLists) {
    auto s = sources();
    s.simulatorSource = sims;
    registry = DeviceRegistry::create(s);
    registry->refreshSimulators();
    ASSERT_TRUE(runMain([&] { return sims->listing.calls() == 1; }));

    std::mutex mutex;
    std::condition_variable posted;
    std::vector<std::function<void()>> held;
    const auto self = std::this_thread::get_id();
    // From here on, work for the main queue is caught in the vector and not run. The second
    // function still names this thread as the main one.
    MainQueue::installPoster(
        [&](std::function<void()> work) {
            std::lock_guard lock(mutex);
            held.push_back(std::move(work));
            posted.notify_all();
        },
        [self] { return std::this_thread::get_id() == self; });
    sims->listing.answer(0, listOf("A"));
    std::vector<std::function<void()>> dropped;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(posted.wait_for(lock, 5s, [&] { return !held.empty(); }));
        // The work is taken out under the lock but kept alive, so that it can be destroyed later,
        // outside the lock and after the queue is back to normal.
        dropped.swap(held);
    }
    MainQueue::resetForTesting();
    MainQueue::drain();
    // Destroying the step unrun is the event under test: the listing's thread waits for it and has
    // to notice that it will never run.
    dropped.clear();

    EXPECT_TRUE(runMain([&] {
        // The refresh is asked for again on each turn, because the thread of listing 1 ends in its
        // own time. A single request would test less clearly that listing goes on.
        registry->refreshSimulators();
        return sims->listing.calls() == 2;
    }));
}

TEST_F(DeviceRegistryTest, RefreshesDuringAListingLeadToExactlyOneMore) {
    auto s = sources();
    s.simulatorSource = sims;
    s.androidSource = android;
    registry = DeviceRegistry::create(s);

    registry->refreshSimulators();
    registry->refreshEmulators();
    ASSERT_TRUE(runMain([&] { return sims->listing.calls() == 1 && android->listing.calls() == 1; }));
    // Three requests of each kind arrive while the first listing is open. They have to merge into
    // one follow-up, whose result then counts: "B", and a list with adb.
    for (int i = 0; i < 3; ++i) {
        registry->refreshSimulators();
        registry->refreshEmulators();
    }
    sims->listing.answer(0, listOf("A"));
    android->listing.answer(0, AndroidList{});
    ASSERT_TRUE(runMain([&] { return sims->listing.calls() == 2 && android->listing.calls() == 2; }));
    sims->listing.answer(1, listOf("B"));
    AndroidList withADB;
    withADB.hasADB = true;
    android->listing.answer(1, withADB);
    ASSERT_TRUE(runMain([&] { return registry->simulatorList() == listOf("B") && registry->androidList() == withADB; }));

    EXPECT_FALSE(happensSoon([&] { return sims->listing.calls() > 2 || android->listing.calls() > 2; }));
    // The follow-up must wait for the running listing to end, not merely be the only other one.
    EXPECT_EQ(sims->listing.maxConcurrent(), 1);
    EXPECT_EQ(android->listing.maxConcurrent(), 1);
}

TEST_F(DeviceRegistryTest, ABurstOfSimulatorChangesYieldsOneListing150msAfterTheLast) {
    // Each listing is answered at once here, so calls() counts how often the registry asked and no
    // answer holds anything up.
    sims->listing.answerAll(SimulatorList{});
    auto s = sources();
    s.simulatorSource = sims;
    registry = DeviceRegistry::create(s);
    registry->start();
    ASSERT_TRUE(runMain([&] { return sims->listing.returned() == 1; }));

    for (int i = 0; i < 10; ++i) sims->notifyChange();
    MainQueue::drain();
    ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 1; }));  // the earlier nine were cancelled

    // 149 ms after the last change the pause is still on, and the one listing so far is that of
    // the start. The next millisecond completes the 150 ms and starts the second.
    clock->advance(149ms);
    EXPECT_EQ(clock->sleepers(), 1);
    EXPECT_EQ(sims->listing.calls(), 1u);
    clock->advance(1ms);
    ASSERT_TRUE(runMain([&] { return sims->listing.calls() == 2; }));
    EXPECT_FALSE(happensSoon([&] { return sims->listing.calls() > 2; }));
}

TEST_F(DeviceRegistryTest, StartAndStopDriveTheListenerSourcesAndPolling) {
    core->listing.answerAll({});
    sims->listing.answerAll({});
    auto s = sources();
    s.simulatorSource = sims;
    s.coreDeviceSource = core;
    registry = DeviceRegistry::create(s);

    registry->start();
    registry->start();
    // The second start must be without effect: one listener, started once, and one watch on the
    // simulators.
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0]->starts(), 1);
    EXPECT_EQ(sims->watches(), 1);
    // The polling lists once, then pauses 10 s.
    ASSERT_TRUE(runMain([&] { return core->listing.calls() == 1 && clock->sleepers() == 1; }));

    registry->stop();
    EXPECT_TRUE(listeners[0]->peerSeesShutdown());
    EXPECT_FALSE(listeners[0]->running);
    EXPECT_EQ(sims->stops(), 1);
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));  // the polling ended
    // A full polling interval passes after the stop. Had the polling survived, it would list a
    // second time here.
    clock->advance(10s);
    EXPECT_EQ(core->listing.calls(), 1u);

    registry->start();
    // A stopped listener isn't used again. Each new start makes another one and watches the source
    // anew.
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_EQ(listeners[1]->starts(), 1);
    EXPECT_EQ(sims->watches(), 2);
    ASSERT_TRUE(runMain([&] { return core->listing.calls() == 2; }));
}

TEST_F(DeviceRegistryTest, ASecondStartWithoutAUsbmuxdListenerDoesNothing) {
    sims->listing.answerAll({});
    android->listing.answerAll({});
    auto s = sources();
    // Without a listener the registry can't tell from having one that it is already started. It
    // must know in some other way, or the second start would watch and list again.
    s.makeListener = nullptr;
    s.simulatorSource = sims;
    s.androidSource = android;
    registry = DeviceRegistry::create(s);

    registry->start();
    ASSERT_TRUE(runMain([&] { return sims->listing.returned() == 1 && android->listing.returned() == 1; }));
    registry->start();
    EXPECT_EQ(sims->watches(), 1);
    EXPECT_EQ(android->watches(), 1);
    EXPECT_FALSE(happensSoon([&] { return sims->listing.calls() > 1 || android->listing.calls() > 1; }));

    // Stopped, it starts again.
    registry->stop();
    registry->start();
    EXPECT_EQ(sims->watches(), 2);
    EXPECT_EQ(android->watches(), 2);
    ASSERT_TRUE(runMain([&] { return sims->listing.calls() == 2 && android->listing.calls() == 2; }));
}

TEST_F(DeviceRegistryTest, WaitingForTheFirstListingEndsWhenEverySourceHasListed) {
    registry = DeviceRegistry::create(sources());
    // Called on the thread that runs the main queue, with nobody to answer. If this waited, the
    // test would hang on the manual clock.
    registry->waitUntilListed(30);  // not started: at once

    auto s = sources();
    s.simulatorSource = sims;
    s.androidSource = android;
    AndroidList withADB;
    withADB.hasADB = true;
    android->listing.answerAll(withADB);
    // Besides the listings, the wait needs a record for each device usbmuxd names. USB-1 has none
    // until the test stores it.
    usbmuxDevices = {{1, "USB-1", Usbmux::ConnectionType::usb, std::nullopt}};
    registry = DeviceRegistry::create(s);
    registry->start();

    auto startedAt = clock->monotonic();
    // The wait runs on a thread of its own, since this one has to serve the main queue. The second
    // function frees that thread if the test ends early, by failing the listing and moving the
    // clock past the limit.
    BackgroundCall waiter([&] { registry->waitUntilListed(30); },
                          [&] {
                              sims->listing.failPending();
                              clock->advance(30s);
                          });
    // The waiter's first 50 ms step, with the Android listing applied and
    // the simulator listing asked for: answering it before it is asked would
    // hold up this thread, which the listing needs to be asked.
    ASSERT_TRUE(runMain([&] {
        return clock->sleepers() == 1 && sims->listing.calls() == 1 && registry->androidList() == withADB;
    }));
    sims->listing.answer(0, listOf("S"));
    ASSERT_TRUE(runMain([&] { return registry->simulatorList() == listOf("S"); }));
    clock->advance(50ms);
    // Both listings are in, yet the waiter sleeps again: the device from usbmuxd still lacks its
    // record.
    ASSERT_TRUE(runMain([&] { return clock->sleepers() == 1; }));  // still no record for USB-1
    registry->store(connectedPhone("USB-1", "Bench iPhone"));
    clock->advance(50ms);
    ASSERT_TRUE(runMain([&] { return waiter.done(); }));
    // Two steps of 50 ms: the first ends without the record, the second finds it.
    EXPECT_EQ(clock->monotonic() - startedAt, 100ms);

    registry->waitUntilListed(30);  // listed once: at once, even on the main thread
}

TEST_F(DeviceRegistryTest, WaitingForTheFirstListingEndsAtTheDeadline) {
    // No record is ever stored for this device, so only the deadline can end the wait.
    usbmuxDevices = {{1, "NEVER-LISTED", Usbmux::ConnectionType::network, std::nullopt}};
    registry = DeviceRegistry::create(sources());
    registry->start();

    auto startedAt = clock->monotonic();
    BackgroundCall waiter([&] { registry->waitUntilListed(0.2); }, [&] { clock->advance(200ms); });
    // Advance only while the waiter really sleeps. With a limit of 0.2 s and steps of 50 ms that
    // makes four rounds, and a step too many would show in the 200 ms checked below.
    while (!waiter.done()) {
        ASSERT_TRUE(runMain([&] { return waiter.done() || clock->sleepers() == 1; }));
        if (!waiter.done()) clock->advance(50ms);
    }
    EXPECT_EQ(clock->monotonic() - startedAt, 200ms);
    registry->waitUntilListed(30);  // counts as listed now
    // From now on a wait needs no main thread: one returns while nobody
    // serves the main queue.
    auto later = aside([&] { registry->waitUntilListed(30); });
    const bool withoutMain = later.wait_for(20s) == std::future_status::ready;
    // If the wait did need the main thread, serve the queue now so that the helper can finish and
    // the test fails instead of hanging.
    if (!withoutMain) MainQueue::runUntil([&] { return later.wait_for(0s) == std::future_status::ready; }, 60s);
    EXPECT_TRUE(withoutMain);
}

TEST_F(DeviceRegistryTest, ReadinessAnswersOfAnEarlierGenerationAreDropped) {
    registry = DeviceRegistry::create(sources());
    registry->store(connectedPhone("U1", "Desk iPhone"));
    // Collects each probe the observers are shown for U1, so that even a stale answer that is soon
    // replaced would be noticed.
    std::vector<std::optional<DeviceProbe>> seen;
    auto connection = registry->allDevicesChanged().connect([&](const std::vector<DeviceRecord>& list) {
        for (const auto& r : list)
            if (r.udid.text() == "U1") seen.push_back(r.probe);
    });

    registry->check("U1");
    ASSERT_TRUE(runMain([&] { return probes.calls() >= 1; }));
    registry->check("U1");  // one runs already: asked again for later
    // Removing the record and storing it again starts a new generation under the same UDID. The
    // probe still open belongs to the old one.
    registry->removeRecord("U1");
    registry->store(connectedPhone("U1", "Desk iPhone"));

    probes.answer(0, probeOf(true, true));  // locked, but for the dropped generation
    ASSERT_TRUE(probes.waitForReturned(1));
    // The answer has come back by now, so an empty probe means it was dropped, not that it is
    // still on its way.
    EXPECT_FALSE(happensSoon([&] { return registry->anyRecord("U1")->probe.has_value(); }));
    EXPECT_EQ(probes.calls(), 1u);  // the drop also forgot the second request

    registry->check("U1");  // the drop ended the old check
    ASSERT_TRUE(runMain([&] { return probes.calls() >= 2; }));
    probes.answer(1, probeOf(true, false));
    ASSERT_TRUE(runMain([&] { return registry->anyRecord("U1")->probe == probeOf(true, false); }));
    for (const auto& p : seen) EXPECT_NE(p, std::optional<DeviceProbe>(probeOf(true, true)));
}

TEST_F(DeviceRegistryTest, ReadinessRetriesMissingDevicesAndKeepsCheckingWhileTheUserActs) {
    registry = DeviceRegistry::create(sources());
    registry->store(connectedPhone("U1", "Desk iPhone"));
    auto probeNow = [&] { return registry->anyRecord("U1")->probe; };

    // A second check asked for while one runs comes right after it.
    registry->check("U1");
    // The first probe isn't answered yet, so this request can't start another. It is remembered
    // and leads to call 2.
    registry->check("U1");
    ASSERT_TRUE(runMain([&] { return probes.calls() >= 1; }));
    probes.answer(0, probeOf(true));
    ASSERT_TRUE(runMain([&] { return probes.calls() >= 2; }));
    EXPECT_EQ(probeNow(), probeOf(true));

    // "Not connected" without an error is asked again three times, 1 s apart,
    // before it is believed.
    probes.answer(1, probeOf(false));
    // Call 1 was the first "not connected"; calls 2, 3 and 4 are the repeats, each a second after
    // the answer before. Until the last one the old probe stays in the record, so a short dropout
    // isn't shown.
    for (std::size_t call = 2; call <= 4; ++call) {
        ASSERT_TRUE(runMain([&] { return clock->sleepers() == 1; }));
        EXPECT_EQ(probeNow(), probeOf(true));
        clock->advance(1s);
        ASSERT_TRUE(runMain([&] { return probes.calls() >= call + 1; }));
        probes.answer(call, probeOf(false));
    }
    ASSERT_TRUE(runMain([&] { return probeNow() == probeOf(false); }));

    // A locked device is looked at every 2 s, after two minutes every 10 s.
    registry->check("U1");
    // Calls 0 to 4 are used up, so this check is the sixth and is answered as 5.
    ASSERT_TRUE(runMain([&] { return probes.calls() >= 6; }));
    probes.answer(5, probeOf(true, true));
    ASSERT_TRUE(runMain([&] { return probeNow() == probeOf(true, true) && clock->sleepers() == 1; }));
    EXPECT_EQ(logged("] readiness: locked"), 1u);
    clock->advance(2s);
    ASSERT_TRUE(runMain([&] { return probes.calls() >= 7; }));
    probes.answer(6, probeOf(true, true));
    ASSERT_TRUE(runMain([&] { return clock->sleepers() == 1; }));
    // This ends the 2 s pause and also takes the locked time past two minutes. The eighth probe
    // therefore comes at once, and the pause after it is 10 s: nothing at 9 s, the ninth probe one
    // second later.
    clock->advance(120s);
    ASSERT_TRUE(runMain([&] { return probes.calls() >= 8; }));
    probes.answer(7, probeOf(true, true));
    ASSERT_TRUE(runMain([&] { return clock->sleepers() == 1; }));
    clock->advance(9s);
    EXPECT_EQ(probes.calls(), 8u);
    clock->advance(1s);
    ASSERT_TRUE(runMain([&] { return probes.calls() >= 9; }));
    EXPECT_EQ(logged("] readiness: locked"), 1u);  // an unchanged answer isn't logged again

    // Unlocked: the checks stop.
    probes.answer(8, probeOf(true, false));
    ASSERT_TRUE(runMain([&] { return probeNow() == probeOf(true, false); }));
    // No sleeper is left, so no further check is planned for an unlocked device.
    EXPECT_EQ(clock->sleepers(), 0);
}

TEST_F(DeviceRegistryTest, ADeviceThatLostItsLinkLeavesAfterTheRemovalDelay) {
    registry = DeviceRegistry::create(sources());
    // Both phones have neither cable nor network link, as after a loss of connection. Otherwise
    // the removal would leave them alone when it falls due.
    registry->store(connectedPhone("GONE", "Desk iPhone", std::nullopt));
    registry->store(connectedPhone("BACK", "Lab iPhone", std::nullopt));

    registry->scheduleRemoval("GONE");
    registry->scheduleRemoval("BACK");
    ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 2; }));
    clock->advance(5s);
    // The removal delay is 10 s. GONE was due at 10 s; asked again at 5 s it is now due at 15 s,
    // and the old wait must not remove it earlier.
    registry->scheduleRemoval("GONE");  // lost its link again: the wait starts over
    registry->store(connectedPhone("BACK", "Lab iPhone", 8));  // connected again
    // The two sleepers are the renewed wait for GONE and the first one for BACK. Storing BACK with
    // a cable doesn't end its wait; the link is looked at when the wait is over.
    ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 2; }));

    clock->advance(5s);  // BACK's removal is due; it is connected, so it stays
    EXPECT_FALSE(happensSoon([&] { return !registry->anyRecord("BACK"); }));
    EXPECT_TRUE(registry->anyRecord("GONE").has_value());
    // 14.999 s on the clock: GONE is still there, and the last millisecond makes it leave.
    clock->advance(5s - 1ms);
    EXPECT_EQ(clock->sleepers(), 1);
    EXPECT_TRUE(registry->anyRecord("GONE").has_value());
    clock->advance(1ms);
    ASSERT_TRUE(runMain([&] { return !registry->anyRecord("GONE"); }));
    EXPECT_TRUE(registry->anyRecord("BACK").has_value());
}

TEST_F(DeviceRegistryTest, TransportChangeAsksCabledDevicesOnceToAcceptWiFi) {
    registry = DeviceRegistry::create(sources());
    auto withWiFi = [](DeviceRecord r, std::optional<bool> on) {
        r.probe = probeOf(true);
        r.probe->wifiConnections = on;
        return r;
    };
    registry->store(withWiFi(connectedPhone("CABLE-OFF", "A"), false));
    registry->store(withWiFi(connectedPhone("CABLE-ON", "B"), true));
    registry->store(withWiFi(connectedPhone("CABLE-UNSAID", "C"), std::nullopt));
    registry->store(withWiFi(connectedPhone("NET-OFF", "D", std::nullopt), false));
    registry->store(withWiFi(connectedPhone("CABLE-OFF-2", "E"), false));

    // Going to USB first makes the next call a real change of transport. The requests are expected
    // once Wi-Fi may be used again.
    registry->setTransport(NativeTransport::usb);
    registry->setTransport(NativeTransport::automatic);
    ASSERT_TRUE(wifi.waitForCalls(2));
    auto asked = wifi.labels();
    std::sort(asked.begin(), asked.end());
    // Two of the five are asked. CABLE-ON has it on already, CABLE-UNSAID hasn't said and isn't
    // taken as off, and NET-OFF has no cable. The labels are sorted because the requests may
    // arrive in either order.
    EXPECT_EQ(asked, (std::vector<std::string>{"CABLE-OFF", "CABLE-OFF-2"}));

    // The first request fails, the second succeeds.
    auto first = wifi.labels().front();
    auto second = wifi.labels().back();
    // For these calls text means an error and an empty value means success. The labels are in call
    // order, so the front one belongs to answer 0.
    wifi.answer(0, std::string("the device kept them off"));
    wifi.answer(1, std::nullopt);
    ASSERT_TRUE(runMain([&] {
        return registry->anyRecord(first)->wifiConnectionsError == "the device kept them off" &&
               registry->anyRecord(second)->probe->wifiConnections == true;
    }));
    EXPECT_EQ(registry->anyRecord(first)->wifiConnections(NativeTransport::automatic), WiFiConnections::needsFinder);
    EXPECT_EQ(registry->anyRecord(second)->wifiConnections(NativeTransport::automatic), WiFiConnections::on);
    EXPECT_EQ(logged("] Wi-Fi connections are off and couldn't be turned on: the device kept them off"), 1u);
    EXPECT_EQ(logged("] Wi-Fi connections were off: turned them on, so it connects over Wi-Fi too"), 1u);

    // Asked once per attachment.
    registry->setTransport(NativeTransport::wifi);
    // The same change again asks neither phone, not even the one whose request failed, since both
    // are still attached as before.
    registry->setTransport(NativeTransport::automatic);
    EXPECT_FALSE(happensSoon([&] { return wifi.calls() > 2; }));
}

TEST_F(DeviceRegistryTest, LockdownReadsFillTheRecordAndRetryWhileTheLinkStays) {
    // Atomic because the reads happen on another thread than the test's. It also makes the first
    // read, and only that one, fail.
    std::atomic<int> reads = 0;
    auto s = sources();
    s.loadValues = [&](std::int64_t deviceID, const std::optional<std::string>&) -> json {
        EXPECT_EQ(deviceID, 3);
        if (reads++ == 0) throw TolvaneError("lockdown timed out");
        return {{"DeviceName", "Lab’s iPhone"},
                {"ProductType", "iPhone18,1"},
                {"ProductVersion", "27.0"},
                {"DeviceClass", "iPhone"},
                {"DeviceEnclosureColor", 2}};
    };
    registry = DeviceRegistry::create(s);
    // A record as it is before lockdown has answered: the UDID stands in for the name, and the OS
    // version is empty.
    registry->store(connectedPhone("U1", "U1", 3, std::nullopt));

    registry->requestDeviceInfo("U1", 3, 0);
    ASSERT_TRUE(runMain([&] { return clock->sleepers() == 1; }));  // the first read failed: again in 1 s
    EXPECT_EQ(registry->anyRecord("U1")->name, "U1");
    clock->advance(1s);
    ASSERT_TRUE(runMain([&] { return registry->anyRecord("U1")->osVersion == "27.0"; }));
    auto record = *registry->anyRecord("U1");
    EXPECT_EQ(record.name, "Lab’s iPhone");
    EXPECT_EQ(record.productType, "iPhone18,1");
    EXPECT_EQ(record.deviceClass, "iPhone");
    EXPECT_EQ(logged(", iOS 27.0 (read on attempt 2)"), 1u);
    ASSERT_TRUE(runMain([&] { return probes.calls() >= 1; }));  // with a version known, the device is checked

    registry->requestEnclosureColor("U1", 3);
    // Lockdown gives the color as the number 2. The record holds it as text, and it is also kept
    // by UDID apart from the record.
    ASSERT_TRUE(runMain([&] { return registry->anyRecord("U1")->enclosureColor == "2"; }));
    EXPECT_EQ(registry->storedEnclosureColors(), (std::map<std::string, std::string>{{"U1", "2"}}));
}

TEST_F(DeviceRegistryTest, CoreDevicePollingSlowsDownAfterThreeFailuresInARow) {
    auto s = sources();
    s.coreDeviceSource = core;
    registry = DeviceRegistry::create(s);
    registry->startCoreDevicePolling();

    for (std::size_t call = 0; call < 3; ++call) {
        ASSERT_TRUE(core->listing.waitForCalls(call + 1));
        core->listing.fail(call, TolvaneError("xcrun: error: unable to find utility \"devicectl\""));
        ASSERT_TRUE(runMain([&] { return clock->sleepers() == 1; }));
        // The clock isn't advanced after the third failure, so that the longer pause after it can
        // be measured below.
        if (call < 2) clock->advance(10s);
    }
    EXPECT_EQ(logged("CoreDevice: xcrun: error"), 1u);  // only the first failure in a row
    clock->advance(10s);
    // 10 s are no longer enough. With the next 50 s the pause comes to 60 s, and the fourth
    // listing is made.
    EXPECT_EQ(core->listing.calls(), 3u);
    clock->advance(50s);
    ASSERT_TRUE(core->listing.waitForCalls(4));

    CoreDeviceInfo tv;
    tv.udid = DeviceIdentifier("tv-0001");
    tv.deviceType = "appleTV";
    // A listing that succeeds ends the run of failures, so the pause after it is the short one
    // again.
    core->listing.answer(3, {tv});
    ASSERT_TRUE(runMain([&] { return registry->coreDeviceListsTV(DeviceIdentifier("TV-0001")); }));
    ASSERT_TRUE(runMain([&] { return clock->sleepers() == 1; }));
    clock->advance(10s);  // back to every 10 s
    ASSERT_TRUE(core->listing.waitForCalls(5));
}

TEST_F(DeviceRegistryTest, ShowingAHiddenEmulatorListsItAgain) {
    defaults->set("hiddenEmulators", json::array({"Pixel_8", "Tablet_2"}));
    registry = DeviceRegistry::create(sources());
    AndroidList list;
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_8";
    emulator.name = "Pixel 8";
    list.emulators.push_back(emulator);
    // Pixel_8 is listed while hidden. The registry has to remember the listing, since these
    // sources have no Android source that could be asked again.
    registry->applyAndroidList(list);

    registry->showEmulator("Pixel_8");
    EXPECT_EQ(registry->hiddenEmulators(), (std::set<std::string>{"Tablet_2"}));
    EXPECT_EQ(defaults->stringArray("hiddenEmulators"), (std::vector<std::string>{"Tablet_2"}));
    ASSERT_TRUE(registry->device("Pixel_8").has_value());
    EXPECT_TRUE(registry->device("Pixel_8")->isEmulator());

    // Tablet_2 loses its hidden mark, but no record can be made for an emulator the last listing
    // didn't name, so the one device stays the only one.
    registry->showEmulator("Tablet_2");  // not in the listing: only un-hidden
    EXPECT_TRUE(registry->hiddenEmulators().empty());
    EXPECT_EQ(registry->allDevices().size(), 1u);
}

TEST(DeviceRegistryTexts, OrderRankPutsCablesFirstAndEmulatorsLast) {
    AndroidEmulator avd;
    avd.avdName = "Pixel_8";
    auto emulatorWithUSB = DeviceRecord(avd);
    // A cable alone would give rank 0, so this record shows that the emulator part is looked at
    // first.
    emulatorWithUSB.usbDeviceID = 4;  // an emulator part outranks everything else
    auto bothLinks = connectedPhone("BOTH", "Lab iPhone", 3);
    // With all three links set the cable still wins and gives rank 0; the wireless ones alone
    // would give 1.
    bothLinks.networkDeviceID = 9;
    bothLinks.coreDeviceWiFi = true;
    auto network = connectedPhone("NET", "Lab iPhone", std::nullopt);
    network.networkDeviceID = 9;
    DeviceRecord watch("WATCH", "Apple Watch");
    // The watch has no usbmuxd link of its own and still ranks with the real devices that aren't
    // cabled.
    watch.watch = WatchStatus{true, true, false, {}};
    struct Case {
        const char* what;
        DeviceRecord record;
        int rank;
    } cases[] = {
        {"emulator", emulatorWithUSB, 3},
        {"simulator", simulatorRecord("SIM", "iPhone 17"), 2},
        {"USB and network", bothLinks, 0},
        {"Android phone on USB", phoneRecord("P1", "Pixel", true), 0},
        {"Android phone over Wi-Fi", phoneRecord("P2", "Pixel", false), 1},
        {"network only", network, 1},
        {"watch", watch, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceRegistry::orderRank(c.record), c.rank) << c.what;
}

TEST(DeviceRegistryTexts, WatchStatusTextTakesTheFirstFittingStateThenThePhones) {
    struct Case {
        std::optional<WatchStatus> status;
        const char* text;
    } cases[] = {
        {std::nullopt, "?"},
        {WatchStatus{true, true, true, {"Lab iPhone"}}, "no Xcode on this computer; paired with Lab iPhone"},
        {WatchStatus{false, true, false, {}}, "not paired with this computer"},
        {WatchStatus{true, true, false, {}}, "reached by CoreDevice over Wi-Fi"},
        {WatchStatus{true, false, false, {"Lab iPhone", "Desk iPhone"}},
         "paired, not nearby; paired with Lab iPhone, Desk iPhone"},
    };
    // Several cases fit more than one text. The watch that is paired and reached but lacks Xcode
    // reads "no Xcode", and the unpaired one reads "not paired" though it is reached. Phone names
    // follow whichever state was chosen, joined by commas, and are left out when there are none.
    for (const auto& c : cases) EXPECT_EQ(DeviceRegistry::watchStatusText(c.status), c.text);
}
