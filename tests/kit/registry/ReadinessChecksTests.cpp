// Looking at a device again: what recheck(udid:) starts for each kind of
// device, and the readiness cadence of an answer that did not change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "RecordBuilders.h"
#include "RegistryHarness.h"
#include "support/SampleUdids.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class ReadinessChecksTest : public RegistryHarness {
  protected:
    void TearDown() override {
        lockdown->close();
        RegistryHarness::TearDown();
    }

    void make() {
        auto s = scriptedSources();
        s.simulatorSource = sims;
        s.androidSource = android;
        s.coreDeviceSource = core;
        s.loadValues = [calls = lockdown](std::int64_t deviceID, const std::optional<std::string>&) {
            return calls->call(std::to_string(deviceID));
        };
        registry = DeviceRegistry::create(s);
    }

    // Held by the registry's reads too: one may still be on its way in on
    // the registry's queue after the test, and fails at once then.
    std::shared_ptr<ScriptedCalls<json>> lockdown = std::make_shared<ScriptedCalls<json>>();
};

}  // namespace

TEST_F(ReadinessChecksTest, SimulatorsAndAndroidDevicesAreOnlyListedAgain) {
    make();
    auto simulator = simulatorInfo("iPhone", "iPhone18,1");
    registry->store(DeviceRecord(simulator));
    registry->store(DeviceRecord(emulator()));
    registry->store(DeviceRecord(phone({usbLink(AndroidPhone::State::online)})));

    // The listings come back to the main thread when they start.
    registry->recheck(simulator.udid.text());
    ASSERT_TRUE(MainQueue::runUntil([&] { return sims->listing.calls() == 1; }));
    registry->recheck("Pixel_9_API_35");
    ASSERT_TRUE(MainQueue::runUntil([&] { return android->listing.calls() == 1; }));
    registry->recheck("R5CT1234ABC");  // one more listing after the running one
    android->listing.answer(0, AndroidList{});
    ASSERT_TRUE(MainQueue::runUntil([&] { return android->listing.calls() == 2; }));
    EXPECT_EQ(probes.calls(), 0u);
    EXPECT_EQ(core->listing.calls(), 0u);
}

TEST_F(ReadinessChecksTest, ADeviceWithoutAVersionIsReadNotProbed) {
    make();
    registry->store(realDevice("iPhone18,1", "iPhone", std::nullopt, 3));
    registry->recheck(labPhoneUdid);
    registry->recheck(labPhoneUdid);  // the read runs: not started again
    ASSERT_TRUE(lockdown->waitForCalls(1));
    EXPECT_FALSE(MainQueue::runUntil([&] { return lockdown->calls() > 1 || probes.calls() > 0; }, 100ms));
    EXPECT_EQ(core->listing.calls(), 0u);

    lockdown->answer(0, json{{"ProductVersion", "27.0"}, {"DeviceClass", "iPhone"}});
    ASSERT_TRUE(MainQueue::runUntil([&] { return probes.calls() == 1; }));
    registry->recheck(labPhoneUdid);  // known now: checked again once the running check is over
    probes.answer(0, probe());
    ASSERT_TRUE(MainQueue::runUntil([&] { return probes.calls() == 2; }));
}

TEST_F(ReadinessChecksTest, DevicesReachedOnlyOverTheNetworkListCoreDeviceAgain) {
    make();
    DeviceRecord address("192.168.1.41", "192.168.1.41");
    address.networkDeviceID = 11;
    registry->store(address);
    registry->recheck(address.udid.text());
    ASSERT_TRUE(core->listing.waitForCalls(1));
    // Not paired: nothing is read from it, and without a version it isn't probed.
    EXPECT_FALSE(MainQueue::runUntil([&] { return lockdown->calls() > 0 || probes.calls() > 0; }, 100ms));

    DeviceRecord watch("WATCH-1", "Desk Watch");
    watch.osVersion = "27.0";
    watch.watch = WatchStatus{true, true, false, {}};
    watch.coreDeviceWiFi = true;
    registry->store(watch);
    registry->recheck("WATCH-1");
    ASSERT_TRUE(core->listing.waitForCalls(2));
    EXPECT_TRUE(registry->anyRecord("WATCH-1")->probe.has_value());  // built from CoreDevice, not probed
    EXPECT_EQ(probes.calls(), 0u);

    registry->recheck("NOT-LISTED");  // no record: nothing happens
    EXPECT_FALSE(MainQueue::runUntil([&] { return core->listing.calls() > 2 || probes.calls() > 0; }, 100ms));
}

TEST_F(ReadinessChecksTest, AnUnchangedAnswerPublishesNothingButKeepsTheCadence) {
    make();
    registry->store(realDevice("iPhone18,1", "iPhone"));
    auto locked = probe();
    locked.locked = true;
    registry->check(labPhoneUdid);
    ASSERT_TRUE(probes.waitForCalls(1));
    probes.answer(0, locked);
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return registry->anyRecord(labPhoneUdid)->probe == locked && clock->sleepers() == 1; }));

    int published = 0;
    auto connection = registry->allDevicesChanged().connect([&](const auto&) { ++published; });
    auto lines = logCount();
    clock->advance(2s);
    ASSERT_TRUE(MainQueue::runUntil([&] { return probes.calls() == 2; }));
    probes.answer(1, locked);
    ASSERT_TRUE(probes.waitForReturned(2));
    ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));  // checked again in 2 s
    EXPECT_EQ(published, 0);
    EXPECT_EQ(logCount(), lines);
}
