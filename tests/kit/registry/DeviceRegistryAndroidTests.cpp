#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RegistryHarness.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using State = AndroidPhone::State;

AndroidEmulator emulator(std::string avd, std::string name, AndroidEmulator::State state) {
    AndroidEmulator e;
    e.avdName = std::move(avd);
    e.name = std::move(name);
    e.deviceName = "pixel_9";
    e.osVersion = "16";
    e.state = state;
    if (state != AndroidEmulator::State::shutdown) e.serial = "emulator-5554";
    return e;
}

constexpr auto running = AndroidEmulator::State::booted;
constexpr auto stopped = AndroidEmulator::State::shutdown;

// A Galaxy on its cable, known to the catalog by its market name.
AndroidPhone galaxy(State state = State::online, bool usb = true) {
    AndroidPhone p("R5CT1234ABC", {{usb, usb ? "R5CT1234ABC" : "adb-R5CT1234ABC._adb-tls-connect._tcp", state}});
    p.deviceName = "Kim’s Galaxy";
    p.manufacturer = "samsung";
    p.model = "SM-S938B";
    p.marketName = "Galaxy S25 Ultra";
    p.androidVersion = "15";
    return p;
}

// A tablet over Wi-Fi that no catalog knows, without a version.
AndroidPhone tablet(State state = State::unauthorized) {
    AndroidPhone p("0A1B2C3D", {{false, "adb-0A1B2C3D._adb-tls-connect._tcp", state}});
    p.model = "ZX-T11";
    p.tabletBuild = true;
    return p;
}

std::vector<std::string> avdsOf(const std::vector<AndroidEmulator>& emulators) {
    std::vector<std::string> out;
    for (const auto& e : emulators) out.push_back(e.avdName);
    return out;
}

std::string tag(const AndroidPhone& phone) { return DeviceRecord(phone).logTag(); }

using DeviceRegistryAndroidTest = RegistryHarness;

}  // namespace

TEST_F(DeviceRegistryAndroidTest, EmulatorsAreShownUnlessHiddenAndAHiddenOneThatStartsComesBack) {
    defaults->set("hiddenEmulators", json::array({"RUN", "STOP"}));
    makeRegistry(false, true);
    registry->start();
    auto listing = [](AndroidEmulator::State stop) {
        AndroidList list;
        list.emulators = {emulator("RUN", "Pixel 9", running), emulator("STOP", "Pixel Fold", stop),
                          emulator("PLAIN", "Pixel Tablet", stopped)};
        list.hasADB = true;
        list.canStartEmulators = true;
        return list;
    };

    // Running at the first listing after launch: un-hidden.
    answerFirstListing(android->listing, listing(stopped), [&] { return registry->hiddenEmulators().size() == 1; });
    EXPECT_EQ(udids(), (std::vector<std::string>{"RUN", "PLAIN"}));
    EXPECT_EQ(defaults->stringArray("hiddenEmulators"), (std::vector<std::string>{"STOP"}));
    EXPECT_EQ(avdsOf(registry->addableEmulators()), (std::vector<std::string>{"STOP"}));
    EXPECT_EQ(logged("emulators listed: 2 of 3"), 1u);

    // The same listing again tells nobody and logs nothing.
    int told = 0;
    auto c1 = registry->allDevicesChanged().connect([&](const auto&) { ++told; });
    auto c2 = registry->androidListChanged().connect([&](const auto&) { ++told; });
    auto lines = logCount();
    listAndroid(listing(stopped));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(logCount(), lines);

    registry->hideEmulator("PLAIN");
    EXPECT_EQ(udids(), (std::vector<std::string>{"RUN"}));
    EXPECT_EQ(defaults->stringArray("hiddenEmulators"), (std::vector<std::string>{"PLAIN", "STOP"}));
    EXPECT_EQ(avdsOf(registry->addableEmulators()), (std::vector<std::string>{"STOP", "PLAIN"}));

    // Started from the command line while hidden.
    listAndroid(listing(AndroidEmulator::State::booting));
    EXPECT_EQ(udids(), (std::vector<std::string>{"RUN", "STOP"}));
    EXPECT_EQ(defaults->stringArray("hiddenEmulators"), (std::vector<std::string>{"PLAIN"}));

    registry->showEmulator("PLAIN");
    EXPECT_EQ(udids(), (std::vector<std::string>{"RUN", "STOP", "PLAIN"}));
    EXPECT_EQ(defaults->stringArray("hiddenEmulators"), std::vector<std::string>{});

    // Forgetting an emulator hides it: it still exists.
    registry->forget("RUN");
    EXPECT_EQ(udids(), (std::vector<std::string>{"STOP", "PLAIN"}));
    EXPECT_EQ(defaults->stringArray("hiddenEmulators"), (std::vector<std::string>{"RUN"}));

    // Deleted elsewhere: gone from the next listing.
    AndroidList fewer = listing(stopped);
    fewer.emulators.erase(fewer.emulators.begin() + 2);
    listAndroid(fewer);
    EXPECT_EQ(udids(), (std::vector<std::string>{"STOP"}));
}

TEST_F(DeviceRegistryAndroidTest, PhonesJoiningChangingAndLeavingAreLogged) {
    makeRegistry();
    listPhones({galaxy(), tablet()});
    EXPECT_EQ(udids(), (std::vector<std::string>{"R5CT1234ABC", "0A1B2C3D"}));
    EXPECT_EQ(logged("[" + tag(galaxy()) + "] Galaxy S25 Ultra, Android 15, USB, online"), 1u);
    // Without a market or catalog name the device class names the model.
    EXPECT_EQ(logged("[" + tag(tablet()) + "] Android tablet, Android ?, Wi-Fi, unauthorized"), 1u);

    listPhones({galaxy(State::unauthorized), tablet()});
    EXPECT_EQ(logged("[" + tag(galaxy()) + "] USB, unauthorized"), 1u);
    EXPECT_EQ(registry->anyRecord("R5CT1234ABC")->androidPhone->state(), State::unauthorized);

    // Renamed on the phone: stored without a line.
    auto renamed = galaxy(State::unauthorized);
    renamed.deviceName = "Kim’s work phone";
    auto lines = logCount();
    listPhones({renamed, tablet()});
    EXPECT_EQ(registry->anyRecord("R5CT1234ABC")->name, "Kim’s work phone");
    EXPECT_EQ(logCount(), lines);

    // Off the cable onto Wi-Fi: the link changed.
    auto wireless = galaxy(State::unauthorized, false);
    wireless.deviceName = renamed.deviceName;
    listPhones({wireless, tablet()});
    EXPECT_EQ(logged("[" + tag(galaxy()) + "] Wi-Fi, unauthorized"), 1u);

    listPhones({wireless});
    listPhones({wireless});
    EXPECT_EQ(logged("[" + tag(tablet()) + "] left"), 1u);
    EXPECT_EQ(udids(), (std::vector<std::string>{"R5CT1234ABC"}));
}

TEST_F(DeviceRegistryAndroidTest, HeldPhonesStayUntilTheHoldEndsAndForgottenOnesUntilUnplugged) {
    makeRegistry();
    const std::string left = "[" + tag(galaxy()) + "] left";
    listPhones({galaxy()});

    // Reconnecting over Wi-Fi: held for 30 s while adb doesn't list it.
    registry->holdAndroidPhone("R5CT1234ABC", 30);
    listPhones({});
    clock->advance(29s);
    listPhones({});
    EXPECT_EQ(udids(), (std::vector<std::string>{"R5CT1234ABC"}));
    EXPECT_EQ(logged(left), 0u);
    clock->advance(1s);
    listPhones({});
    EXPECT_TRUE(registry->allDevices().empty());
    EXPECT_EQ(logged(left), 1u);

    // Back offline while held: neither updated nor removed. Back online:
    // updated, and the hold is over.
    listPhones({galaxy()});
    registry->holdAndroidPhone("R5CT1234ABC", 60);
    listPhones({galaxy(State::offline)});
    EXPECT_EQ(registry->anyRecord("R5CT1234ABC")->androidPhone->state(), State::online);
    auto renamed = galaxy();
    renamed.deviceName = "Kim’s work phone";
    listPhones({renamed});
    EXPECT_EQ(registry->anyRecord("R5CT1234ABC")->name, "Kim’s work phone");
    listPhones({});
    EXPECT_EQ(logged(left), 2u);

    // Forgotten while plugged in: not listed whatever adb says, until it has
    // left the listing once.
    const std::string joined = "[" + tag(tablet()) + "] Android tablet, Android ?, Wi-Fi, online";
    listPhones({tablet(State::online)});
    registry->forget("0A1B2C3D");
    EXPECT_TRUE(registry->allDevices().empty());
    listPhones({tablet(State::online)});
    listPhones({tablet(State::unauthorized)});
    EXPECT_TRUE(registry->allDevices().empty());
    listPhones({});
    listPhones({tablet(State::online)});
    EXPECT_EQ(udids(), (std::vector<std::string>{"0A1B2C3D"}));
    EXPECT_EQ(logged(joined), 2u);
}

TEST_F(DeviceRegistryAndroidTest, ALaterHoldReplacesAnEarlierOneEvenWhenItEndsSooner) {
    makeRegistry();
    listPhones({galaxy()});
    registry->holdAndroidPhone("R5CT1234ABC", 60);
    registry->holdAndroidPhone("R5CT1234ABC", 5);
    listPhones({});
    clock->advance(4s);
    listPhones({});
    EXPECT_EQ(udids(), (std::vector<std::string>{"R5CT1234ABC"}));
    clock->advance(1s);
    listPhones({});
    EXPECT_TRUE(registry->allDevices().empty());

    // Released: the next listing without the phone takes it off at once.
    listPhones({galaxy()});
    registry->holdAndroidPhone("R5CT1234ABC", 60);
    registry->releaseAndroidPhone("R5CT1234ABC");
    registry->releaseAndroidPhone("R5CT1234ABC");  // no hold: nothing happens
    listPhones({});
    EXPECT_TRUE(registry->allDevices().empty());
}

TEST_F(DeviceRegistryAndroidTest, ShowingAnEmulatorThatWasNotHiddenListsItWithoutWritingTheHiddenList) {
    makeRegistry();
    listAndroid(AndroidList{{emulator("Pixel_9", "Pixel 9", stopped)}, {}, true, true, std::nullopt, {}});
    registry->removeRecord("Pixel_9");
    ASSERT_TRUE(registry->allDevices().empty());

    registry->showEmulator("Pixel_9");
    EXPECT_FALSE(defaults->contains("hiddenEmulators"));
    auto record = registry->anyRecord("Pixel_9");
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->isEmulator());
}

// The phones in Android's list that agents read, and the phones listed.
std::pair<std::set<std::string>, std::set<std::string>> phonesOf(const DeviceRegistry::Listing& listing) {
    std::set<std::string> inList, listed;
    for (const auto& phone : listing.android.phones) inList.insert(phone.id);
    for (const auto& device : listing.devices)
        if (device.isAndroidPhone()) listed.insert(device.udid.text());
    return {inList, listed};
}

// Agents read the list from their own threads while the main thread changes
// it: each read is the list as a whole change left it, Android's list and
// the phones it gave together, never the step between them that those told
// of the list's change first see.
TEST_F(DeviceRegistryAndroidTest, AgentsReadAndroidsListAndItsPhonesTogether) {
    makeRegistry();
    listPhones({galaxy(), tablet()});
    std::vector<std::pair<std::set<std::string>, std::set<std::string>>> seen;
    const auto watching =
        registry->androidListChanged().connect([&](const AndroidList&) { seen.push_back(phonesOf(*registry->listing())); });
    listPhones({tablet()});
    listPhones({galaxy(), tablet()});
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [inList, listed] : seen) EXPECT_EQ(inList, listed);

    std::shared_ptr<const DeviceRegistry::Listing> fromAgent;
    EndingThread agent([&] { fromAgent = registry->listing(); });
    agent.join();
    EXPECT_EQ(fromAgent->devices, registry->devices());
    EXPECT_EQ(fromAgent->android, registry->androidList());
    EXPECT_EQ(phonesOf(*fromAgent).first.size(), 2u);
}
