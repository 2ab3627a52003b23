// Apple Watches on the device list: the iPhones are asked which watches are
// paired with them, CoreDevice lists the watches Xcode knows, and both merge
// into one record per watch with its status.
#include <gtest/gtest.h>

#include "RecordBuilders.h"
#include "RegistryHarness.h"
#include "foundation/TolvaneError.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

// The USB device ID gives the phone a usbmuxd link, without which lookUpWatches would pass it
// over. No probe is set, and a phone that was not checked yet is still asked.
DeviceRecord iPhone(std::string udid, std::string name) {
    DeviceRecord record(std::move(udid), std::move(name));
    record.productType = "iPhone18,1";
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    record.usbDeviceID = 3;
    return record;
}

// Model and version differ from those of listedWatch, so a merged record shows which side its
// values came from.
PairedWatch pairedWatch(std::string udid, std::optional<std::string> name = "Kim’s Watch") {
    return {DeviceIdentifier(std::move(udid)), std::move(name), "Watch7,1", "27.0"};
}

// An unreachable watch is still listed and only its state says "unavailable", so the record stays
// and just its status changes.
CoreDeviceInfo listedWatch(std::string udid, bool reachable) {
    auto info = listedDevice(std::move(udid), "appleWatch");
    info.name = "Desk Watch";
    info.productType = "Watch7,2";
    info.osVersion = "27.1";
    if (!reachable) info.state = "unavailable";
    return info;
}

class DeviceRegistryWatchesTest : public RegistryHarness {
  protected:
    // The CoreDevice source decides when a phone's word counts. Without one, a watch named by a
    // phone is listed at once; with one, it waits until CoreDevice has answered or failed.
    void make(bool withCoreDevice = false) {
        auto s = scriptedSources();
        if (withCoreDevice) s.coreDeviceSource = core;
        s.pairedWatchSource = paired;
        registry = DeviceRegistry::create(s);
    }

    // Looks the phone's watches up and waits until the answer is applied
    // (the watch record `awaited` has the given phones).
    void answerLookup(std::size_t call, std::vector<PairedWatch> watches) {
        // `call` counts lookups from zero over all phones of the test, so lookup 0 needs one call
        // to have been made.
        ASSERT_TRUE(paired->lookups.waitForCalls(call + 1));
        // Counted before the answer is given, so that a line logged while applying it can't be
        // missed. An answer that changes nothing logs nothing: the wait below then just runs its
        // 100 ms, which is why its result is not checked.
        auto before = logCount();
        paired->lookups.answer(call, std::move(watches));
        ASSERT_TRUE(paired->lookups.waitForReturned(call + 1));
        // The answer is applied on the main thread right after.
        MainQueue::runUntil([&] { return logCount() > before; }, 100ms);
        MainQueue::drain();
    }

    // The record must be on the list, as the result is dereferenced unchecked.
    std::string tag(const std::string& udid) { return registry->anyRecord(udid)->logTag(); }

    // Gives the UDIDs in the letter case the records hold, which the tests compare exactly.
    std::vector<std::string> watchUDIDs() {
        std::vector<std::string> out;
        for (const auto& r : registry->allDevices())
            if (r.watch) out.push_back(r.udid.text());
        return out;
    }
};

}  // namespace

// UDIDs are matched without regard to letter case: "WATCH-1" from the second phone joins the
// record "watch-1", which keeps its first spelling. The name does change, because PHONE-DESK sorts
// before PHONE-LAB although it was stored and asked later.
TEST_F(DeviceRegistryWatchesTest, TwoPhonesPairedWithOneWatchGiveOneRecordNamingBoth) {
    make();
    registry->store(iPhone("PHONE-LAB", "Lab iPhone"));
    registry->store(iPhone("PHONE-DESK", "Desk iPhone"));
    registry->lookUpWatches("PHONE-LAB", false);
    answerLookup(0, {pairedWatch("watch-1")});
    registry->lookUpWatches("PHONE-DESK", false);
    answerLookup(1, {pairedWatch("WATCH-1", "Other Name")});

    ASSERT_EQ(watchUDIDs(), std::vector<std::string>{"watch-1"});
    auto watch = *registry->anyRecord("watch-1");
    EXPECT_EQ(watch.name, "Other Name");  // the first pair met: phones in UDID order
    EXPECT_EQ(watch.productType, "Watch7,1");
    EXPECT_EQ(watch.osVersion, "27.0");
    EXPECT_EQ(watch.deviceClass, "Watch");
    // The flags are, in order: paired with this computer, reached by CoreDevice, needs Xcode. The
    // phones follow by name.
    EXPECT_EQ(watch.watch, (WatchStatus{false, false, false, {"Desk iPhone", "Lab iPhone"}}));
    EXPECT_FALSE(watch.coreDeviceWiFi);
    EXPECT_EQ(logged("] paired with an Apple Watch"), 2u);
    EXPECT_EQ(logged("[" + watch.logTag() + "] Apple Watch, "), 2u);  // new, then its phones changed
    // Log lines name the phones by their tags.
    EXPECT_EQ(logged(", watchOS 27.0: not paired with this computer; paired with " + tag("PHONE-DESK") + ", " +
                     tag("PHONE-LAB")),
              1u);
    EXPECT_EQ(probes.calls(), 0u);  // not reachable: not checked

    // Asked again with the same answer: nothing logged, the watch stays.
    registry->lookUpWatches("PHONE-LAB", false);  // looked up recently: not asked
    // Passing true asks even though the last lookup is recent. With the skipped call above, this
    // makes three lookups in all, not four.
    registry->lookUpWatches("PHONE-LAB", true);
    auto lines = logCount();
    answerLookup(2, {pairedWatch("watch-1")});
    EXPECT_EQ(logCount(), lines);
    EXPECT_EQ(paired->lookups.calls(), 3u);

    // A phone that has no watch any more: watches only it named leave.
    registry->lookUpWatches("PHONE-DESK", true);
    // An answer replaces what this phone said before and leaves the other phone's word alone, so
    // the watch stays with one phone fewer. Only the second empty answer takes its last namer
    // away.
    answerLookup(3, {});
    EXPECT_EQ(registry->anyRecord("watch-1")->watch->phones, std::vector<std::string>{"Lab iPhone"});
    registry->lookUpWatches("PHONE-LAB", true);
    answerLookup(4, {});
    EXPECT_TRUE(watchUDIDs().empty());
    EXPECT_EQ(logged("[" + watch.logTag() + "] left: neither CoreDevice nor an iPhone names it"), 1u);
    EXPECT_EQ(logged("] paired with"), 2u);  // empty answers are not logged
}

// Where both sides describe the watch, CoreDevice's spelling, name, model and version win, while
// the phone adds itself to the status. The phone says "ABC-WATCH" and Watch7,1; the record ends up
// as "abc-watch" and Watch7,2.
TEST_F(DeviceRegistryWatchesTest, CoreDeviceAndAPhoneNamingOneWatchGiveOneRecordInCoreDevicesLetterCase) {
    make(true);
    registry->store(iPhone("PHONE-LAB", "Lab iPhone"));
    registry->lookUpWatches("PHONE-LAB", false);
    answerLookup(0, {pairedWatch("ABC-WATCH")});
    // CoreDevice has not answered yet: the phone's word alone shows nothing.
    EXPECT_TRUE(watchUDIDs().empty());

    // Handed over directly, without polling, so no listing has to be scripted.
    registry->applyCoreDevices({listedWatch("abc-watch", true)});
    ASSERT_EQ(watchUDIDs(), std::vector<std::string>{"abc-watch"});
    auto watch = *registry->anyRecord("abc-watch");
    EXPECT_EQ(watch.name, "Desk Watch");
    EXPECT_EQ(watch.productType, "Watch7,2");
    EXPECT_EQ(watch.watch, (WatchStatus{true, true, false, {"Lab iPhone"}}));
    EXPECT_TRUE(watch.coreDeviceWiFi);
    // Reachable, so checked: CoreDevice's word stands in for a probe.
    ASSERT_TRUE(watch.probe.has_value());
    EXPECT_TRUE(watch.probe->connected);
    EXPECT_EQ(probes.calls(), 0u);
    EXPECT_EQ(logged("watchOS 27.1: reached by CoreDevice over Wi-Fi; paired with " + tag("PHONE-LAB")), 1u);

    // Out of reach: the readiness answer goes.
    registry->applyCoreDevices({listedWatch("abc-watch", false)});
    watch = *registry->anyRecord("abc-watch");
    EXPECT_FALSE(watch.probe.has_value());
    EXPECT_EQ(watch.watch, (WatchStatus{true, false, false, {"Lab iPhone"}}));
    EXPECT_EQ(logged("watchOS 27.1: paired, not nearby; paired with " + tag("PHONE-LAB")), 1u);
}

// A listing that fails because devicectl can't be found also settles the wait for CoreDevice: the
// phone's watch then appears, flagged as needing Xcode.
TEST_F(DeviceRegistryWatchesTest, WithoutDevicectlAWatchOnlyAPhoneNamesNeedsXcode) {
    make(true);
    registry->store(iPhone("PHONE-LAB", "Lab iPhone"));
    registry->lookUpWatches("PHONE-LAB", false);
    answerLookup(0, {pairedWatch("W1")});
    EXPECT_TRUE(watchUDIDs().empty());

    registry->startCoreDevicePolling();
    ASSERT_TRUE(core->listing.waitForCalls(1));
    core->listing.fail(0, TolvaneError("xcrun: error: unable to find utility \"devicectl\""));
    ASSERT_TRUE(MainQueue::runUntil([&] { return !watchUDIDs().empty(); }));
    EXPECT_EQ(registry->anyRecord("W1")->watch, (WatchStatus{false, false, true, {"Lab iPhone"}}));
    EXPECT_EQ(logged(": no Xcode on this computer; paired with " + tag("PHONE-LAB")), 1u);

    // The same failure again changes nothing; a listing clears the flag.
    ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));
    clock->advance(10s);
    ASSERT_TRUE(core->listing.waitForCalls(2));
    core->listing.fail(1, TolvaneError("xcrun: error: unable to find utility \"devicectl\""));
    ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));
    // Still a single status line after two failures: the repeated one left the record as it was.
    EXPECT_EQ(logged("[" + registry->anyRecord("W1")->logTag() + "] Apple Watch"), 1u);
    clock->advance(10s);
    ASSERT_TRUE(core->listing.waitForCalls(3));
    // An empty listing is a real answer, as devicectl ran. It clears the flag, and the watch stays
    // because the phone still names it.
    core->listing.answer(2, {});
    ASSERT_TRUE(MainQueue::runUntil([&] { return !registry->anyRecord("W1")->watch->needsXcode; }));
}

// Each record but the last fails one condition: the iPad by its device class, the locked phone by
// its readiness, and the Wi-Fi one because CoreDevice alone reaches it. A network device ID counts
// as a link just as a USB one does.
TEST_F(DeviceRegistryWatchesTest, OnlyReadyIPhonesOnAUsbmuxdLinkAreAsked) {
    make();
    auto iPad = iPhone("IPAD", "Lab iPad");
    iPad.deviceClass = "iPad";
    iPad.productType = "iPad16,3";
    auto locked = iPhone("LOCKED", "Locked iPhone");
    locked.probe = probe();
    locked.probe->locked = true;
    auto wifiOnly = iPhone("WIFI-ONLY", "Wi-Fi iPhone");
    wifiOnly.usbDeviceID.reset();
    wifiOnly.coreDeviceWiFi = true;
    auto network = iPhone("NETWORK", "Network iPhone");
    network.usbDeviceID.reset();
    network.networkDeviceID = 8;
    for (const auto& record : {iPad, locked, wifiOnly, network}) registry->store(record);
    // Asked with true, so a recent lookup can't be the reason for passing one over. The last UDID
    // has no record at all.
    for (const char* udid : {"IPAD", "LOCKED", "WIFI-ONLY", "NETWORK", "NOT-LISTED"})
        registry->lookUpWatches(udid, true);
    ASSERT_TRUE(paired->lookups.waitForCalls(1));
    // Leaves surplus lookups 100 ms to show up before the labels are compared.
    EXPECT_FALSE(waitUntil([&] { return paired->lookups.calls() > 1; }, 100ms));
    EXPECT_EQ(paired->lookups.labels(), std::vector<std::string>{"NETWORK"});
}

// The scripted clock stands still here; the age of the lookup comes from the time passed to
// renewWatchLookups.
TEST_F(DeviceRegistryWatchesTest, AReadinessAnswerAsksTheWatchesOnceUntilTheLookupIsTwoMinutesOld) {
    make();
    registry->store(iPhone("PHONE-LAB", "Lab iPhone"));
    registry->applyProbe(probe(), "PHONE-LAB");
    ASSERT_TRUE(paired->lookups.waitForCalls(1));
    answerLookup(0, {pairedWatch("W1")});
    // A second readiness answer finds a fresh lookup and starts none, so the count is still one at
    // the next check.
    registry->applyProbe(probe(), "PHONE-LAB");

    // The limit is inclusive: at 119 s the lookup still holds, at 120 s it is renewed.
    registry->renewWatchLookups(clock->now() + 119s);
    EXPECT_FALSE(waitUntil([&] { return paired->lookups.calls() > 1; }, 100ms));
    registry->renewWatchLookups(clock->now() + 120s);
    ASSERT_TRUE(paired->lookups.waitForCalls(2));

    // A failed lookup is logged and forgotten: the next answer asks again,
    // and the phone's last answer stays in force meanwhile.
    paired->lookups.fail(1, TolvaneError("the phone didn't answer"));
    ASSERT_TRUE(
        MainQueue::runUntil([&] { return logged("] paired watches: the phone didn't answer") == 1; }));
    MainQueue::drain();
    EXPECT_EQ(watchUDIDs(), std::vector<std::string>{"W1"});
    // No time has passed, yet this asks again: a failed lookup doesn't count as a recent one.
    registry->applyProbe(probe(), "PHONE-LAB");
    ASSERT_TRUE(paired->lookups.waitForCalls(3));
}

// Removing a phone must also void the lookup still running for it, or its late answer would bring
// watches back.
TEST_F(DeviceRegistryWatchesTest, AnAnswerForAPhoneThatLeftMeanwhileIsDroppedAndItsWatchesGoWithIt) {
    make();
    registry->store(iPhone("PHONE-LAB", "Lab iPhone"));
    registry->lookUpWatches("PHONE-LAB", false);
    answerLookup(0, {pairedWatch("W1")});
    ASSERT_EQ(watchUDIDs(), std::vector<std::string>{"W1"});

    registry->lookUpWatches("PHONE-LAB", true);
    ASSERT_TRUE(paired->lookups.waitForCalls(2));
    registry->removeRecord("PHONE-LAB");  // its watches leave with it
    EXPECT_TRUE(watchUDIDs().empty());
    // The same UDID is listed again before the answer arrives, so looking for a record with that
    // UDID would not be enough to tell that the answer is out of date.
    registry->store(iPhone("PHONE-LAB", "Lab iPhone"));
    paired->lookups.answer(1, {pairedWatch("W2")});
    ASSERT_TRUE(paired->lookups.waitForReturned(2));
    EXPECT_FALSE(MainQueue::runUntil([&] { return !watchUDIDs().empty(); }, 100ms));
}

// A phone goes on naming a watch the user removed, so the removal has to outlast further answers.
// It holds across letter case too: "w1" is forgotten and "W1" stays hidden.
TEST_F(DeviceRegistryWatchesTest, ARemovedWatchStaysAwayWhileNamedAndMayComeBackOnceNobodyNamesIt) {
    make();
    registry->store(iPhone("PHONE-LAB", "Lab iPhone"));
    registry->lookUpWatches("PHONE-LAB", false);
    answerLookup(0, {pairedWatch("w1")});
    registry->forget("w1");
    EXPECT_TRUE(watchUDIDs().empty());
    registry->lookUpWatches("PHONE-LAB", true);
    answerLookup(1, {pairedWatch("W1")});
    EXPECT_TRUE(watchUDIDs().empty());

    registry->lookUpWatches("PHONE-LAB", true);
    // Nobody names the watch now, which ends the removal; the next answer lists it as new, in that
    // answer's spelling.
    answerLookup(2, {});
    registry->lookUpWatches("PHONE-LAB", true);
    answerLookup(3, {pairedWatch("W1")});
    EXPECT_EQ(watchUDIDs(), std::vector<std::string>{"W1"});
}

TEST(PairedWatchAnswers, TheBridgeAnswerGivesTheWatchesInOrder) {
    // A missing list, broken JSON and a reply that isn't an object all read as no watches instead
    // of throwing.
    EXPECT_TRUE(BridgePairedWatchSource::fromAnswer(R"({"watches":[]})").empty());
    EXPECT_TRUE(BridgePairedWatchSource::fromAnswer("{}").empty());
    EXPECT_TRUE(BridgePairedWatchSource::fromAnswer("not json").empty());
    EXPECT_TRUE(BridgePairedWatchSource::fromAnswer("[1]").empty());
    auto watches = BridgePairedWatchSource::fromAnswer(
        R"({"watches":[{"udid":"A","name":"Kim's Watch","product_type":"Watch7,1","os_version":"12.0"},)"
        R"({"udid":""},{"name":"no udid"},{"udid":"B","product_type":7}]})");
    // Entries with an empty or missing udid are skipped. A member of the wrong type, like the
    // number 7 as product type, only leaves its own field absent, so B is kept.
    EXPECT_EQ(watches,
              (std::vector<PairedWatch>{{DeviceIdentifier("A"), "Kim's Watch", "Watch7,1", "12.0"},
                                        {DeviceIdentifier("B"), std::nullopt, std::nullopt, std::nullopt}}));
    // An error member wins over any watches beside it, and its text reaches both messages
    // unchanged.
    try {
        BridgePairedWatchSource::fromAnswer(R"({"error":"timed out","watches":[{"udid":"A"}]})");
        ADD_FAILURE() << "no error";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "timed out");
        EXPECT_EQ(e.localizedMessage(), "timed out");
    }
}
