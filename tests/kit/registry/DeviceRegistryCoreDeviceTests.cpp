// The CoreDevice listing applied to the device list: iPhones and iPads that
// CoreDevice reaches over Wi-Fi gain or lose that reach, those usbmuxd does
// not list get records of their own, and removed ones stay away while
// CoreDevice keeps reaching them.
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

// Builds an entry that meets every condition for being reached, so a test can spoil one field and
// know that this field alone keeps the device off the list. Passing std::nullopt as the name gives
// an entry without one.
CoreDeviceInfo overWiFi(const std::string& id, std::optional<std::string> name = "Desk iPhone") {
    auto info = listedDevice(id, "iPhone");
    info.name = std::move(name);
    info.productType = "iPhone18,1";
    info.developerMode = true;
    return info;
}

// Tests that call applyCoreDevices hand a listing straight to the registry; only the polling test
// calls start() and goes through the scripted source.
class DeviceRegistryCoreDeviceTest : public RegistryHarness {
  protected:
    void make() {
        auto s = scriptedSources();
        s.coreDeviceSource = core;
        registry = DeviceRegistry::create(s);
    }

    // Asks the registry afresh on each call, so a wait condition using it sees the current state,
    // while a result kept in a variable is a snapshot.
    std::optional<DeviceRecord> record(const std::string& id = labPhoneUdid) { return registry->anyRecord(id); }
};

}  // namespace

TEST_F(DeviceRegistryCoreDeviceTest, ADeviceOnlyCoreDeviceReachesGetsARecordAndABuiltReadinessAnswer) {
    // The listing entry carries no colour; the "3" expected below comes from this stored map,
    // looked up by UDID.
    defaults->set("deviceEnclosureColors", json{{labPhoneUdid, "3"}});
    make();
    auto first = overWiFi(labPhoneUdid);
    auto twin = overWiFi(labPhoneUdid, "Other Name");
    twin.identifier = DeviceIdentifier("SECOND");
    auto nameless = overWiFi("NAMELESS-UDID", std::nullopt);
    nameless.deviceType = "iPad";
    registry->applyCoreDevices({first, twin, nameless});

    // Three entries but two UDIDs: the twin adds no record, even with an identifier of its own.
    ASSERT_EQ(registry->allDevices().size(), 2u);
    auto made = record();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->name, "Desk iPhone");  // the first entry of a UDID wins
    EXPECT_EQ(made->productType, "iPhone18,1");
    EXPECT_EQ(made->osVersion, "27.0");
    EXPECT_EQ(made->deviceClass, "iPhone");
    EXPECT_EQ(made->enclosureColor, "3");
    EXPECT_TRUE(made->coreDeviceWiFi);
    // Tests whether the IDs are present, not their values, so an ID of 0 would fail here too.
    EXPECT_FALSE(made->usbDeviceID || made->networkDeviceID);
    EXPECT_EQ(registry->coreDeviceIdentifier(labPhoneUdid), std::nullopt);
    EXPECT_EQ(record("NAMELESS-UDID")->name, "NAMELESS-UDID");
    EXPECT_EQ(record("NAMELESS-UDID")->deviceClass, "iPad");

    // Not probed: the answer comes from the listing.
    DeviceProbe built;
    // Probes are compared whole, so the fields not set here must also have their defaults in the
    // record.
    built.connected = true;
    built.paired = true;
    built.trusted = true;
    built.developerMode = true;
    EXPECT_EQ(made->probe, built);
    EXPECT_EQ(probes.calls(), 0u);
    EXPECT_EQ(logged("[" + made->logTag() +
                     "] reached by CoreDevice over Wi-Fi (usbmuxd doesn't list it), iOS 27.0"),
              1u);
}

TEST_F(DeviceRegistryCoreDeviceTest, OnlyPairedIPhonesAndIPadsOnTheLocalNetworkAreReached) {
    make();
    std::vector<CoreDeviceInfo> listing;
    // Each change spoils one condition. A missing state counts as not reached, and the lower-case
    // "iphone" shows that the device type is matched by exact case.
    const std::function<void(CoreDeviceInfo&)> breaks[] = {
        [](CoreDeviceInfo& d) { d.state = "unavailable"; },
        [](CoreDeviceInfo& d) { d.state.reset(); },
        [](CoreDeviceInfo& d) { d.paired = false; },
        [](CoreDeviceInfo& d) { d.transport = "wired"; },
        [](CoreDeviceInfo& d) { d.deviceType = "iphone"; },
        [](CoreDeviceInfo& d) { d.deviceType = "appleVision"; },
    };
    // Each entry gets its own UDID, U0 to U5, so none is dropped as a duplicate and any that
    // slipped through would show up as a record.
    for (std::size_t i = 0; i < std::size(breaks); ++i) {
        auto info = overWiFi("U" + std::to_string(i));
        breaks[i](info);
        listing.push_back(info);
    }
    registry->applyCoreDevices(listing);
    EXPECT_TRUE(registry->allDevices().empty());
}

TEST_F(DeviceRegistryCoreDeviceTest, ACabledIPhoneThatCoreDeviceAlsoReachesIsMarkedButNotCheckedAgain) {
    make();
    registry->store(realDevice("iPhone18,1", "iPhone"));
    registry->applyCoreDevices({overWiFi(labPhoneUdid)});
    EXPECT_TRUE(record()->coreDeviceWiFi);
    // Stops before the verb, so counting this prefix alone catches both the gained and the lost
    // message.
    const std::string tag = "[" + record()->logTag() + "] CoreDevice ";
    EXPECT_EQ(logged(tag + "reaches it over Wi-Fi"), 1u);
    // A check could be started later from the main queue, so the queue runs for 100 ms before its
    // absence counts.
    EXPECT_FALSE(MainQueue::runUntil([&] { return probes.calls() > 0; }, 100ms));

    registry->applyCoreDevices({overWiFi(labPhoneUdid)});  // unchanged: nothing logged
    EXPECT_EQ(logged(tag), 1u);

    registry->applyCoreDevices({});
    EXPECT_FALSE(record()->coreDeviceWiFi);
    EXPECT_EQ(logged(tag + "no longer reaches it over Wi-Fi"), 1u);
    EXPECT_EQ(clock->sleepers(), 0);  // still on its cable: no removal
}

TEST_F(DeviceRegistryCoreDeviceTest, ADeviceOnlyCoreDeviceReachedLeavesTenSecondsAfterTheReachEnds) {
    make();
    registry->applyCoreDevices({overWiFi(labPhoneUdid)});
    registry->applyCoreDevices({});
    // The removal must be waiting on the clock before time moves, or the advance would not count
    // towards its delay.
    ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));
    clock->advance(5s);
    // Back within the delay: the removal is called off.
    registry->applyCoreDevices({overWiFi(labPhoneUdid)});
    ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
    // Makes 15 seconds since the reach ended, past the first deadline of 10, so a removal still
    // pending would have dropped the record.
    clock->advance(10s);
    EXPECT_FALSE(MainQueue::runUntil([&] { return !record(); }, 100ms));

    registry->applyCoreDevices({});
    ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));
    clock->advance(10s);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !record(); }));
}

TEST_F(DeviceRegistryCoreDeviceTest, ARemovedWiFiDeviceStaysAwayUntilCoreDeviceStopsReachingItOnce) {
    make();
    registry->applyCoreDevices({overWiFi(labPhoneUdid)});
    registry->forget(labPhoneUdid);
    EXPECT_FALSE(record());
    registry->applyCoreDevices({overWiFi(labPhoneUdid)});
    registry->applyCoreDevices({overWiFi(labPhoneUdid)});
    EXPECT_FALSE(record());

    // Still listed but unavailable counts as no longer reached: this ends the removal without
    // adding a record, and the next reachable listing brings the device back.
    auto unreachable = overWiFi(labPhoneUdid);
    unreachable.state = "unavailable";
    registry->applyCoreDevices({unreachable});
    EXPECT_FALSE(record());
    registry->applyCoreDevices({overWiFi(labPhoneUdid)});
    EXPECT_TRUE(record().has_value());
}

TEST_F(DeviceRegistryCoreDeviceTest, PollingKeepsTheLastListingThroughFailures) {
    make();
    registry->start();
    ASSERT_TRUE(core->listing.waitForCalls(1));
    core->listing.answer(0, {overWiFi(labPhoneUdid)});
    // Waits for the record and also for the poll loop to be asleep, so that the advance wakes it
    // for the second call.
    ASSERT_TRUE(MainQueue::runUntil([&] { return record().has_value() && clock->sleepers() == 1; }));
    clock->advance(10s);
    ASSERT_TRUE(core->listing.waitForCalls(2));
    core->listing.fail(1, TolvaneError("CoreDevice is busy"));
    // One sleeper means the loop is waiting for its next poll after the failure, and no removal
    // was scheduled beside it.
    ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));
    EXPECT_EQ(logged("CoreDevice: CoreDevice is busy"), 1u);
    EXPECT_TRUE(record()->coreDeviceWiFi);  // a failed listing changes nothing
}
