// After the app unpaired a device: what the registry shows of it, when it
// leaves the list, and how a stale readiness answer is told from a real
// re-pairing. Also the Wi-Fi connections a cabled device is asked to accept.
#include <gtest/gtest.h>

#include "RecordBuilders.h"
#include "RegistryHarness.h"
#include "support/SampleUdids.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

class UnpairingTest : public RegistryHarness {
  protected:
    void make() {
        auto s = scriptedSources();
        s.coreDeviceSource = core;
        registry = DeviceRegistry::create(s);
    }
    std::optional<DeviceRecord> record(const std::string& id = labPhoneUdid) { return registry->anyRecord(id); }
};

}  // namespace

TEST_F(UnpairingTest, ACabledIPhoneShowsUntrustedAtOnceAndIsCheckedAgain) {
    make();
    auto cabled = realDevice("iPhone18,1", "iPhone");
    cabled.probe = probe(true);
    cabled.probe->lockdownError = "InvalidHostID";
    registry->store(cabled);
    registry->applyCoreDevices({listedDevice(labPhoneUdid, "iPhone", "wired")});
    EXPECT_TRUE(registry->isPairedWithCoreDevice(labPhoneUdid));

    registry->unpaired(labPhoneUdid, false);
    auto shown = record()->probe;
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->connected);
    EXPECT_EQ(shown->paired, false);
    EXPECT_EQ(shown->trusted, false);
    EXPECT_EQ(shown->locked, false);  // the rest as it was
    EXPECT_EQ(shown->developerMode, true);
    EXPECT_EQ(shown->wifiConnections, true);
    EXPECT_EQ(shown->lockdownError, "InvalidHostID");
    EXPECT_FALSE(registry->isPairedWithCoreDevice(labPhoneUdid));
    ASSERT_TRUE(probes.waitForCalls(1));
    EXPECT_FALSE(registry->isPairedWithCoreDevice("NOT-LISTED"));
}

TEST_F(UnpairingTest, AStaleTrustedAnswerKeepsTheMarkAndAFreshOneClearsIt) {
    make();
    registry->store(realDevice("iPhone18,1", "iPhone"));
    registry->check(labPhoneUdid);  // started before the unpairing
    ASSERT_TRUE(probes.waitForCalls(1));
    clock->advance(1s);
    registry->unpaired(labPhoneUdid, true);  // its check waits for the running one
    clock->advance(1s);
    probes.answer(0, probe());
    ASSERT_TRUE(MainQueue::runUntil([&] { return probes.calls() == 2; }));

    // While the mark stands, a device CoreDevice alone reaches is built as
    // not paired; the answer of a check started after the unpairing clears it.
    auto wifiOnly = [&] {
        auto r = *record();
        r.usbDeviceID.reset();
        r.coreDeviceWiFi = true;
        return r;
    };
    auto cabled = *record();
    registry->store(wifiOnly());
    registry->check(labPhoneUdid);
    EXPECT_EQ(record()->probe->trusted, false);

    registry->store(cabled);
    auto fresh = probe(true);  // told apart from the stale answer
    probes.answer(1, fresh);
    ASSERT_TRUE(MainQueue::runUntil([&] { return record()->probe == fresh; }));
    registry->store(wifiOnly());
    registry->check(labPhoneUdid);
    EXPECT_EQ(record()->probe->trusted, true);
}

TEST_F(UnpairingTest, AnIPhoneReachedOverTheNetworkLeavesTheListWithoutACheck) {
    make();
    registry->applyCoreDevices({listedDevice(labPhoneUdid, "iPhone")});
    const auto tag = record()->logTag();

    registry->unpaired(labPhoneUdid, false);
    EXPECT_FALSE(record().has_value());
    EXPECT_EQ(logged("[" + tag + "] unpaired on Wi-Fi: off the list until it's plugged in and trusted"), 1u);
    EXPECT_FALSE(MainQueue::runUntil([&] { return probes.calls() > 0 || core->listing.calls() > 0; }, 100ms));
    // CoreDevice still reaching it does not bring it back.
    registry->applyCoreDevices({listedDevice(labPhoneUdid, "iPhone")});
    EXPECT_FALSE(record().has_value());
}

TEST_F(UnpairingTest, UnpairingAWatchOrATVOnlyClearsTheirPairingUnlessXcodeKeepsIt) {
    make();
    registry->applyCoreDevices({listedDevice("WATCH-1", "appleWatch"), listedDevice("TV-1", "appleTV")});
    ASSERT_TRUE(record("WATCH-1") && record("TV-1"));

    registry->unpaired("WATCH-1", true);
    registry->unpaired("TV-1", true);
    EXPECT_TRUE(record("WATCH-1")->watch->pairedWithMac);
    EXPECT_TRUE(record("TV-1")->tv->pairedWithMac);

    registry->unpaired("WATCH-1", false);
    registry->unpaired("TV-1", false);
    EXPECT_EQ(record("WATCH-1")->watch, (WatchStatus{false, false, false, {}}));
    EXPECT_EQ(record("TV-1")->tv, (TVStatus{false, false, std::nullopt}));
    EXPECT_FALSE(MainQueue::runUntil([&] { return probes.calls() > 0 || core->listing.calls() > 0; }, 100ms));
}

TEST_F(UnpairingTest, WiFiConnectionsAreAskedForOnceAndTheStateFollowsTheOutcome) {
    make();
    auto cabled = realDevice("iPhone18,1", "iPhone");
    registry->store(cabled);
    auto off = probe(false);

    // Told to use USB only: never asked, and the state is plainly off.
    registry->setTransport(NativeTransport::usb);
    registry->applyProbe(off, labPhoneUdid);
    EXPECT_FALSE(MainQueue::runUntil([&] { return wifi.calls() > 0; }, 100ms));
    EXPECT_EQ(record()->wifiConnections(NativeTransport::usb), WiFiConnections::off);

    registry->setTransport(NativeTransport::automatic);
    ASSERT_TRUE(wifi.waitForCalls(1));
    EXPECT_EQ(record()->wifiConnections(NativeTransport::automatic), WiFiConnections::turningOn);
    wifi.answer(0, std::string("the device kept them off"));
    ASSERT_TRUE(MainQueue::runUntil([&] { return record()->wifiConnectionsError.has_value(); }));
    EXPECT_EQ(record()->wifiConnections(NativeTransport::automatic), WiFiConnections::needsFinder);
    registry->applyProbe(off, labPhoneUdid);  // still on its cable: not asked again
    EXPECT_FALSE(MainQueue::runUntil([&] { return wifi.calls() > 1; }, 100ms));

    // Turned on by hand: the next answer says so and the error goes.
    registry->applyProbe(probe(true), labPhoneUdid);
    EXPECT_FALSE(record()->wifiConnectionsError.has_value());
    EXPECT_EQ(record()->wifiConnections(NativeTransport::automatic), WiFiConnections::on);
}
