// Reading a real device's name, model and version over lockdown: retried
// with a growing delay while its link stays, late or replaced answers
// dropped, and its enclosure colour read once and kept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "RecordBuilders.h"
#include "RegistryHarness.h"
#include "foundation/TolvaneError.h"
#include "support/SampleUdids.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const json values = {{"DeviceName", "Lab iPhone"},
                     {"ProductType", "iPhone18,1"},
                     {"ProductVersion", "27.0"},
                     {"DeviceClass", "iPhone"}};

class DeviceInfoReadsTest : public RegistryHarness {
  protected:
    void TearDown() override {
        lockdown->close();
        RegistryHarness::TearDown();
    }

    void make() {
        auto s = scriptedSources();
        s.loadValues = [calls = lockdown](std::int64_t deviceID, const std::optional<std::string>& key) {
            return calls->call(std::to_string(deviceID) + (key ? " " + *key : ""));
        };
        registry = DeviceRegistry::create(s);
        registry->store(realDevice("iPhone18,1", "iPhone", std::nullopt, 3));
    }

    std::optional<DeviceRecord> record() { return registry->anyRecord(labPhoneUdid); }

    // Held by the registry's reads too: one may still be on its way in on
    // the registry's queue after the test, and fails at once then.
    std::shared_ptr<ScriptedCalls<json>> lockdown = std::make_shared<ScriptedCalls<json>>();
};

}  // namespace

TEST_F(DeviceInfoReadsTest, AFailingReadIsRetriedWithAGrowingDelayUntilTheLinkGoes) {
    make();
    registry->requestDeviceInfo(labPhoneUdid, 3, 0);
    const std::chrono::seconds delays[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
    for (std::size_t attempt = 0; attempt < std::size(delays); ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(MainQueue::runUntil([&] { return lockdown->calls() >= attempt + 1; }));
        lockdown->fail(attempt, TolvaneError("lockdown: timed out"));
        ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));
        clock->advance(delays[attempt] - 1ms);
        EXPECT_FALSE(MainQueue::runUntil([&] { return lockdown->calls() > attempt + 1; }, 20ms));
        clock->advance(1ms);
    }
    ASSERT_TRUE(MainQueue::runUntil([&] { return lockdown->calls() >= 8; }));
    EXPECT_EQ(lockdown->labels().back(), "3");  // the whole default domain
    EXPECT_EQ(logged("lockdown"), 0u);         // failures are not logged

    // Unplugged (its USB id gone): the retry finds another link and stops.
    lockdown->fail(7, TolvaneError("lockdown: timed out"));
    ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));
    auto unplugged = *record();
    unplugged.usbDeviceID.reset();
    unplugged.networkDeviceID = 9;
    registry->store(unplugged);
    clock->advance(30s);
    ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 0; }));
    EXPECT_FALSE(MainQueue::runUntil([&] { return lockdown->calls() > 8; }, 100ms));
}

TEST_F(DeviceInfoReadsTest, ASecondReadReplacesTheFirstAndASuccessIsLoggedWithItsAttempt) {
    make();
    // Each read runs on a task of its own: the first is asked before the
    // second starts, so the calls come in request order.
    registry->requestDeviceInfo(labPhoneUdid, 3, 0);
    ASSERT_TRUE(lockdown->waitForCalls(1));
    registry->requestDeviceInfo(labPhoneUdid, 3, 2);
    ASSERT_TRUE(lockdown->waitForCalls(2));
    lockdown->answer(1, values);
    ASSERT_TRUE(MainQueue::runUntil([&] { return record()->osVersion == "27.0"; }));
    auto tag = record()->logTag();
    // The model is the marketing name, else the device class.
    EXPECT_EQ(logged("[" + tag + "] iPhone 17 Pro, iOS 27.0 (read on attempt 3)"), 1u);

    // The first read's answer comes late: its token was replaced.
    json other = values;
    other["DeviceName"] = "Desk iPhone";
    lockdown->answer(0, other);
    ASSERT_TRUE(lockdown->waitForReturned(2));
    EXPECT_FALSE(MainQueue::runUntil([&] { return record()->name == "Desk iPhone"; }, 100ms));
    // With its version known, the device is checked.
    ASSERT_TRUE(probes.waitForCalls(1));
}

TEST_F(DeviceInfoReadsTest, AReadWithoutAVersionClearsItAndIsNotRetried) {
    make();
    auto known = *record();
    known.osVersion = "26.0";
    known.deviceClass = "iPad";
    registry->store(known);
    registry->requestDeviceInfo(labPhoneUdid, 3, 0);
    ASSERT_TRUE(lockdown->waitForCalls(1));
    lockdown->answer(0, json{{"DeviceName", 7}, {"ProductType", "iPhone99,1"}});  // no catalogue model
    ASSERT_TRUE(MainQueue::runUntil([&] { return !record()->osVersion; }));
    EXPECT_EQ(record()->name, "Lab iPhone");  // a name that is no text is not taken
    EXPECT_EQ(record()->deviceClass, std::nullopt);
    EXPECT_EQ(logged("[" + record()->logTag() + "] ?, iOS ?"), 1u);
    EXPECT_EQ(clock->sleepers(), 0);
    EXPECT_FALSE(waitUntil([&] { return lockdown->calls() > 1; }, 100ms));
}

TEST_F(DeviceInfoReadsTest, TheColourIsReadOnceKeptInTheCacheAndReadAgainOnlyAfterAFailure) {
    make();
    registry->requestEnclosureColor(labPhoneUdid, 3);
    ASSERT_TRUE(lockdown->waitForCalls(1));
    EXPECT_EQ(lockdown->labels()[0], "3 DeviceEnclosureColor");
    lockdown->fail(0, TolvaneError("lockdown: timed out"));
    ASSERT_TRUE(lockdown->waitForReturned(1));
    EXPECT_FALSE(MainQueue::runUntil([&] { return record()->enclosureColor.has_value(); }, 100ms));

    registry->requestEnclosureColor(labPhoneUdid, 3);
    ASSERT_TRUE(lockdown->waitForCalls(2));
    lockdown->answer(1, json{{"DeviceEnclosureColor", "#e4e4e2"}});
    ASSERT_TRUE(MainQueue::runUntil([&] { return record()->enclosureColor == "#e4e4e2"; }));
    EXPECT_EQ(registry->storedEnclosureColors(), (std::map<std::string, std::string>{{labPhoneUdid, "#e4e4e2"}}));

    // Seen again later, only over Wi-Fi: the cached colour is there at once.
    registry->removeRecord(labPhoneUdid);
    registry->applyCoreDevices({listedDevice(labPhoneUdid, "iPhone")});
    EXPECT_EQ(record()->enclosureColor, "#e4e4e2");
}
