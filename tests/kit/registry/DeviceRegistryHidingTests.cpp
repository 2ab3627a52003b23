#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RegistryHarness.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

DeviceRecord appleDevice(std::string udid, std::string name, std::string deviceClass = "iPhone",
                         std::optional<std::string> os = "27.0", std::optional<std::int64_t> usb = 3) {
    DeviceRecord r(std::move(udid), std::move(name));
    r.deviceClass = std::move(deviceClass);
    r.productType = r.deviceClass == "iPad" ? "iPad16,3" : "iPhone18,1";
    r.osVersion = std::move(os);
    r.usbDeviceID = usb;
    return r;
}

AndroidPhone pixel() {
    AndroidPhone p("39021FDH2004MT", {{true, "39021FDH2004MT", AndroidPhone::State::online}});
    p.deviceName = "Kim’s Pixel";
    p.model = "Pixel 9";
    p.androidVersion = "16";
    return p;
}

// A listing of one iPhone simulator that was never booted (which the list
// doesn't show).
SimulatorList neverBooted(std::string udid, std::string name) {
    SimulatorInfo fresh;
    fresh.udid = DeviceIdentifier(std::move(udid));
    fresh.name = std::move(name);
    fresh.productFamily = "iPhone";
    fresh.osVersion = "27.0";
    SimulatorList list;
    list.simulators.push_back(fresh);
    return list;
}

std::vector<RemovedDevice> persistedRemoved(UserDefaults& defaults) {
    auto bytes = defaults.data("removedDevices");
    if (!bytes) return {};
    return json::parse(bytes->begin(), bytes->end()).get<std::vector<RemovedDevice>>();
}

void storeRemovedBytes(UserDefaults& defaults, const std::string& text) {
    defaults.setData("removedDevices", std::vector<std::uint8_t>(text.begin(), text.end()));
}

using DeviceRegistryHidingTest = RegistryHarness;

}  // namespace

TEST_F(DeviceRegistryHidingTest, RemovingAndAddingBackRealDevicesIsPersisted) {
    makeRegistry();
    const auto zed = appleDevice("00008110-00AA", "Zed iPhone");
    const auto alpha = appleDevice("00008120-00BB", "Alpha iPad", "iPad");
    registry->store(zed);
    registry->store(alpha);
    registry->store(DeviceRecord(pixel()));
    SimulatorInfo sim;
    sim.udid = DeviceIdentifier("SIM-1");
    sim.name = "iPhone 17";
    sim.productFamily = "iPhone";
    registry->store(DeviceRecord(sim));

    registry->removeFromList("00008110-00AA");
    registry->removeFromList("00008110-00AA");
    registry->removeFromList("SIM-1");    // a simulator is hidden, never removed
    registry->removeFromList("UNKNOWN");  // no record: nothing to keep
    EXPECT_EQ(registry->removedDevices(),
              (std::vector<RemovedDevice>{{DeviceIdentifier("00008110-00AA"), "Zed iPhone", "iphone"}}));
    EXPECT_EQ(logged("[" + zed.logTag() + "] removed from the list"), 1u);
    EXPECT_EQ(logged("removed from the list"), 1u);

    registry->removeFromList("39021FDH2004MT");
    registry->removeFromList("00008120-00BB");
    // Sorted by name as each entry comes in.
    const std::vector<RemovedDevice> removed = {
        {DeviceIdentifier("00008120-00BB"), "Alpha iPad", "ipad"},
        {DeviceIdentifier("39021FDH2004MT"), "Kim’s Pixel", "smartphone"},
        {DeviceIdentifier("00008110-00AA"), "Zed iPhone", "iphone"}};
    EXPECT_EQ(registry->removedDevices(), removed);
    EXPECT_EQ(persistedRemoved(*defaults), removed);
    EXPECT_EQ(udidsOf(registry->devices()), (std::vector<std::string>{"SIM-1"}));
    EXPECT_EQ(udidsOf(registry->removedDevicesHere()),
              (std::vector<std::string>{"00008120-00BB", "39021FDH2004MT", "00008110-00AA"}));

    // The next launch: still removed. A device that comes back renamed keeps
    // its entry's place; a bare record without a version changes nothing.
    registry->stop();
    makeRegistry();
    EXPECT_EQ(registry->removedDevices(), removed);
    auto bare = appleDevice("00008110-00aa", "00008110-00aa", "iPhone", std::nullopt);
    registry->store(bare);
    EXPECT_EQ(registry->removedDevices(), removed);
    registry->store(appleDevice("00008110-00aa", "Aaron’s iPhone"));
    auto renamed = removed;
    renamed[2].name = "Aaron’s iPhone";
    EXPECT_EQ(registry->removedDevices(), renamed);
    EXPECT_EQ(persistedRemoved(*defaults), renamed);
    EXPECT_TRUE(registry->devices().empty());

    // Added back by the UDID the record has now, in another case than the
    // entry's.
    int writes = 0;
    defaults->setOnChange([&](const std::string& key) { writes += key == "removedDevices"; });
    registry->addToList("00008110-00aa");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(logged("[" + registry->anyRecord("00008110-00aa")->logTag() + "] added back to the list"), 1u);
    EXPECT_EQ(udidsOf(registry->devices()), (std::vector<std::string>{"00008110-00aa"}));
    registry->addToList("00008110-00AA");  // nothing left to add back
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(logged("added back to the list"), 1u);
    registry->addToList("00008120-00BB");  // removed, but not here now
    EXPECT_EQ(logged("[device] added back to the list"), 1u);
    EXPECT_EQ(persistedRemoved(*defaults), (std::vector<RemovedDevice>{removed[1]}));
    defaults->setOnChange({});
}

TEST_F(DeviceRegistryHidingTest, ForgettingTakesEachKindOffInItsOwnWay) {
    makeRegistry();
    // A real device waiting to be dropped after losing its link.
    registry->store(appleDevice("LOST", "Desk iPhone", "iPhone", "27.0", std::nullopt));
    registry->scheduleRemoval("LOST");
    ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 1; }));
    registry->forget("LOST");
    EXPECT_FALSE(registry->anyRecord("LOST"));
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));  // the pending drop was cancelled

    // Listed again: the cancelled drop never comes.
    registry->store(appleDevice("LOST", "Desk iPhone", "iPhone", "27.0", std::nullopt));
    clock->advance(10s);
    EXPECT_FALSE(MainQueue::runUntil([&] { return !registry->anyRecord("LOST"); }, 100ms));

    auto watch = appleDevice("WATCH", "Kim’s Watch", "Watch", "27.0", std::nullopt);
    watch.watch = WatchStatus{};
    auto tv = appleDevice("TV", "Den", "AppleTV", "27.0", std::nullopt);
    tv.tv = TVStatus{.pairedWithMac = true, .reachable = true, .identifier = std::nullopt};
    registry->store(watch);
    registry->store(tv);
    registry->forget("WATCH");
    registry->forget("TV");
    EXPECT_EQ(udidsOf(registry->allDevices()), (std::vector<std::string>{"LOST"}));

    // A simulator the list doesn't show (never used) is hidden, not dropped.
    listSimulators(neverBooted("FRESH", "iPhone 17"));
    registry->forget("FRESH");
    EXPECT_EQ(registry->hiddenSimulators(), (std::set<std::string>{"FRESH"}));
    EXPECT_EQ(defaults->stringArray("hiddenSimulators"), (std::vector<std::string>{"FRESH"}));
    EXPECT_TRUE(registry->addableSimulators().size() == 1);  // still offered to add back
}

TEST_F(DeviceRegistryHidingTest, StoredEntriesThatCanNotBeReadAreSkippedOneByOne) {
    storeRemovedBytes(*defaults, R"([{"udid":"a","name":"Anna’s iPhone","symbolName":"iphone"},
                                    {"udid":"b","name":"No symbol"},
                                    7,
                                    {"udid":"c","name":"Cy’s iPad","symbolName":"ipad"}])");
    defaults->set("hiddenSimulators", json::array({"S1", 5, nullptr, "S2"}));
    defaults->set("hiddenEmulators", json{{"not", "a list"}});
    makeRegistry();

    const std::vector<RemovedDevice> readable = {{DeviceIdentifier("a"), "Anna’s iPhone", "iphone"},
                                                 {DeviceIdentifier("c"), "Cy’s iPad", "ipad"}};
    EXPECT_EQ(registry->removedDevices(), readable);
    EXPECT_EQ(registry->hiddenSimulators(), (std::set<std::string>{"S1", "S2"}));
    EXPECT_TRUE(registry->hiddenEmulators().empty());

    // The next write keeps every readable entry.
    registry->hideSimulator("S3");
    EXPECT_EQ(defaults->stringArray("hiddenSimulators"), (std::vector<std::string>{"S1", "S2", "S3"}));
    registry->store(appleDevice("d", "Dee’s iPhone"));
    registry->removeFromList("d");
    auto withDee = readable;
    withDee.push_back({DeviceIdentifier("d"), "Dee’s iPhone", "iphone"});
    EXPECT_EQ(persistedRemoved(*defaults), withDee);

    // A name that is not UTF-8 (as a phone may report it) can't be written;
    // the other entries still are.
    auto phone = pixel();
    phone.deviceName = std::string("Bj\xF6rn's Pixel");
    registry->store(DeviceRecord(phone));
    registry->removeFromList(phone.id);
    EXPECT_EQ(registry->removedDevices().size(), 4u);
    EXPECT_EQ(persistedRemoved(*defaults), withDee);
}

// The name a device goes by, whether the list shows it or not: a device the
// list shows, a removed one still here or away (by its kept name, in any
// case of its UDID), a simulator never booted and a hidden emulator by
// their listings; none for a UDID the app knows nothing of.
TEST_F(DeviceRegistryHidingTest, ADeviceIsKnownByNameWhetherOrNotTheListShowsIt) {
    // Removed in the last run, and not here in this one.
    makeRegistry();
    registry->store(appleDevice("00008130-00CC", "Away iPhone"));
    registry->removeFromList("00008130-00CC");
    registry->stop();
    makeRegistry();
    registry->store(appleDevice("00008110-00AA", "Desk iPhone"));
    registry->store(appleDevice("00008120-00BB", "Kept iPad", "iPad"));
    registry->removeFromList("00008120-00BB");
    listSimulators(neverBooted("FRESH", "Fresh Phone"));
    AndroidEmulator hidden;
    hidden.avdName = "Pixel_9_API_36";
    hidden.name = "Pixel 9 API 36";
    listPhones({}, {hidden});
    registry->hideEmulator("Pixel_9_API_36");

    ASSERT_FALSE(registry->anyRecord("00008130-00CC"));
    ASSERT_FALSE(registry->device("FRESH"));
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"00008110-00AA", "Desk iPhone"},     {"00008120-00BB", "Kept iPad"},
        {"00008130-00cc", "Away iPhone"},     {"FRESH", "Fresh Phone"},
        {"Pixel_9_API_36", "Pixel 9 API 36"}, {"UNKNOWN", std::nullopt}};
    for (const auto& [udid, name] : cases) EXPECT_EQ(registry->knownName(udid), name) << udid;
}
