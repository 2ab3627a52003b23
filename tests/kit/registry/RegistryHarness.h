#pragma once
// A device registry over fake simulator and Android sources, an in-memory
// store of user defaults and a manual clock, with this thread as the main
// thread. Listings go through the sources: the test answers each one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "logging/Redactor.h"
#include "registry/DeviceRegistry.h"
#include "support/FakeDeviceSources.h"
#include "support/ScopedManualClock.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

namespace tolvane::testing {

class RegistryHarness : public ::testing::Test {
    const tolvane::testing::StandardDefaults standardDefaults;
protected:
    void SetUp() override {
        MainQueue::resetForTesting();
        MainQueue::drain();  // this thread runs the main queue
        // Device names and UDIDs other tests registered would be redacted
        // out of the lines these tests read.
        Redactor::resetListForTesting();
        Log::setEcho([this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        });
    }

    void TearDown() override {
        Log::setEcho({});
        sims->listing.close();
        android->listing.close();
        core->listing.close();
        paired->lookups.close();
        probes.close();
        wifi.close();
        if (registry) registry->stop();
        registry.reset();
        // Listing tasks of the registry hold a source while they run, and
        // may still wait for the main thread: let them all end before the
        // fixture (and then the process) goes.
        EXPECT_TRUE(MainQueue::runUntil([&] {
            return sims.use_count() == 1 && android.use_count() == 1 && core.use_count() == 1 &&
                   paired.use_count() == 1;
        }));
        MainQueue::drain();
    }

    // A registry over the fakes and `defaults`, as a new launch would make
    // it. A test that starts the registry takes only the source it answers:
    // start() lists every source it has.
    std::shared_ptr<DeviceRegistry> makeRegistry(bool withSimulators = true, bool withAndroid = true) {
        DeviceRegistry::Sources s;
        if (withSimulators) s.simulatorSource = sims;
        if (withAndroid) s.androidSource = android;
        s.defaults = defaults;
        registry = DeviceRegistry::create(s);
        return registry;
    }

    // Sources with `defaults` and the scripted readiness probes and Wi-Fi
    // requests, and no device source: each test adds the ones it drives.
    DeviceRegistry::Sources scriptedSources() {
        DeviceRegistry::Sources s;
        s.defaults = defaults;
        scriptReadiness(s, probes, wifi);
        return s;
    }

    // One listing of each source, answered with `list` and applied.
    void listSimulators(const SimulatorList& list) {
        answerListing(sims->listing, [this] { registry->reloadSimulators(); }, list);
    }
    void listAndroid(const AndroidList& list) {
        answerListing(android->listing, [this] { registry->reloadEmulators(); }, list);
    }
    void listPhones(std::vector<AndroidPhone> phones, std::vector<AndroidEmulator> emulators = {}) {
        AndroidList list;
        list.phones = std::move(phones);
        list.emulators = std::move(emulators);
        list.hasADB = true;
        listAndroid(list);
    }

    // The first listing that start() asks for, answered with `list`.
    template <class List, class Calls>
    void answerFirstListing(Calls& calls, const List& list, const std::function<bool()>& applied) {
        ASSERT_TRUE(MainQueue::runUntil([&] { return calls.calls() >= 1; }));
        calls.answer(0, list);
        ASSERT_TRUE(MainQueue::runUntil(applied));
    }

    std::size_t logged(std::string_view fragment) {
        std::lock_guard lock(logMutex);
        return std::count_if(logLines.begin(), logLines.end(),
                             [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
    }
    std::size_t logCount() {
        std::lock_guard lock(logMutex);
        return logLines.size();
    }

    std::vector<std::string> udids() const {
        std::vector<std::string> out;
        for (const auto& r : registry->allDevices()) out.push_back(r.udid.text());
        return out;
    }

    ScopedManualClock clock;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<FakeSimulatorSource> sims = std::make_shared<FakeSimulatorSource>();
    std::shared_ptr<FakeAndroidSource> android = std::make_shared<FakeAndroidSource>();
    std::shared_ptr<FakeCoreDeviceSource> core = std::make_shared<FakeCoreDeviceSource>();
    std::shared_ptr<FakePairedWatchSource> paired = std::make_shared<FakePairedWatchSource>();
    ScriptedCalls<DeviceProbe> probes;
    ScriptedCalls<std::optional<std::string>> wifi;
    std::shared_ptr<DeviceRegistry> registry;

private:
    // The reload blocks until its listing is applied, so it runs on a thread
    // of its own while this thread serves the main queue.
    template <class List, class Calls>
    void answerListing(Calls& calls, const std::function<void()>& reload, const List& list) {
        auto before = calls.calls();
        std::atomic<bool> done = false;
        EndingThread lister([&] {
            reload();
            done = true;
        });
        bool asked = MainQueue::runUntil([&] { return calls.calls() > before; });
        if (asked) calls.answer(before, list);
        bool finished = MainQueue::runUntil([&] { return done.load(); });
        if (!finished) {
            calls.failPending();
            MainQueue::runUntil([&] { return done.load(); });
        }
        lister.join();
        ASSERT_TRUE(asked && finished) << "the listing was not asked for or not applied";
    }

    std::mutex logMutex;
    std::vector<std::string> logLines;
};

}  // namespace tolvane::testing
