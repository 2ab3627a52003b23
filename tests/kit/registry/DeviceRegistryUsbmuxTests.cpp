// Real devices reaching the registry through a usbmuxd stand-in on a Unix
// socket: attach and detach notices become records, log lines, lockdown
// reads and readiness checks; a device that lost its last link stays listed
// for the removal delay when it may come back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "BackgroundCall.h"
#include "RecordBuilders.h"
#include "RegistryHarness.h"
#include "foundation/TolvaneError.h"
#include "support/FakeUsbmuxd.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using nlohmann::json;
using Type = Usbmux::ConnectionType;

namespace {

const std::string phoneUDID = "00008110-001A2B3C4D5E601E";

const json lockdownValues = {{"DeviceName", "Lab iPhone"},
                             {"ProductType", "iPhone18,1"},
                             {"ProductVersion", "27.0"},
                             {"DeviceClass", "iPhone"},
                             {"DeviceEnclosureColor", "1"}};

CoreDeviceInfo pairedListing(const std::string& udid) {
    CoreDeviceInfo info;
    info.udid = DeviceIdentifier(udid);
    info.deviceType = "iPhone";
    info.paired = true;
    info.transport = "wired";
    info.state = "connected";
    return info;
}

class DeviceRegistryUsbmuxTest : public RegistryHarness {
  protected:
    void TearDown() override {
        lockdown->close();
        RegistryHarness::TearDown();
    }

    // A started registry that listens to the stand-in daemon; with
    // `withCoreDevice` it also polls CoreDevice, whose first pass is over
    // (and the next one asleep) when this returns.
    void startRegistry(bool withCoreDevice = true) {
        auto s = scriptedSources();
        if (withCoreDevice) s.coreDeviceSource = core;
        s.useUsbmuxd(usbmuxd.socketPath());
        s.loadValues = [calls = lockdown](std::int64_t deviceID, const std::optional<std::string>&) {
            return calls->call(std::to_string(deviceID));
        };
        registry = DeviceRegistry::create(s);
        registry->start();
        ASSERT_TRUE(usbmuxd.waitForListener());
        if (withCoreDevice) {
            ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));
        }
    }

    std::optional<DeviceRecord> record(const std::string& udid = phoneUDID) {
        return registry->anyRecord(udid);
    }
    std::string tag(const std::string& udid = phoneUDID) { return record(udid)->logTag(); }

    // Lines whose text is exactly `text` (after the time and level).
    std::size_t loggedLine(const std::string& text) {
        return logged(" I " + text) - logged(" I " + text + ",");
    }

    FakeUsbmuxd usbmuxd;
    // Held by the registry's reads too: one may still be on its way in on
    // the registry's queue after the test, and fails at once then.
    std::shared_ptr<ScriptedCalls<json>> lockdown = std::make_shared<ScriptedCalls<json>>();
};

}  // namespace

TEST_F(DeviceRegistryUsbmuxTest, ANewCabledDeviceIsNamedByItsUDIDUntilLockdownAnswers) {
    core->listing.answerAll({});
    defaults->set("deviceEnclosureColors", json{{phoneUDID, "2"}});
    startRegistry();
    const Usbmux::Device cable{3, phoneUDID, Type::usb, 0x12A8};

    usbmuxd.attach(cable);
    ASSERT_TRUE(MainQueue::runUntil([&] { return record().has_value(); }));
    auto bare = *record();
    EXPECT_EQ(bare.name, phoneUDID);
    EXPECT_EQ(bare.usbDeviceID, 3);
    EXPECT_FALSE(bare.networkDeviceID);
    EXPECT_FALSE(bare.osVersion);
    EXPECT_FALSE(bare.coreDeviceWiFi);
    EXPECT_EQ(bare.enclosureColor, "2");  // the colour saved at an earlier attachment
    EXPECT_EQ(loggedLine("[" + bare.logTag() + "] attached via USB (mux 3)"), 1u);

    // One read of the device's values, one of its colour; a repeated notice
    // while they run asks for neither again.
    ASSERT_TRUE(MainQueue::runUntil([&] { return lockdown->calls() == 2; }));
    EXPECT_EQ(lockdown->labels(), (std::vector<std::string>{"3", "3"}));
    usbmuxd.notify(FakeUsbmuxd::attachedMessage(cable));
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return loggedLine("[" + bare.logTag() + "] attached via USB (mux 3)") == 2; }));
    EXPECT_FALSE(MainQueue::runUntil([&] { return lockdown->calls() > 2; }, 150ms));

    lockdown->answer(0, lockdownValues);
    lockdown->answer(1, lockdownValues);
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return record()->osVersion == "27.0" && record()->enclosureColor == "1"; }));
    EXPECT_EQ(record()->name, "Lab iPhone");
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return probes.calls() == 1; }));  // with its version known, its readiness is checked

    // CoreDevice doesn't know it: gone with its cable, and the late probe
    // answer of the earlier generation doesn't bring it back.
    const auto named = tag();
    usbmuxd.detach(3);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !record(); }));
    EXPECT_EQ(loggedLine("[" + named + "] detached from USB"), 1u);
    probes.answer(0, probe());
    EXPECT_FALSE(MainQueue::runUntil([&] { return record().has_value(); }, 150ms));
}

TEST_F(DeviceRegistryUsbmuxTest, ADeviceCoreDeviceKnowsStaysListedForTheRemovalDelay) {
    core->listing.answerAll({pairedListing(phoneUDID)});
    lockdown->answerAll(lockdownValues);
    probes.answerAll(probe());
    startRegistry();

    usbmuxd.attach({3, phoneUDID, Type::usb, 0x12A8});
    ASSERT_TRUE(MainQueue::runUntil([&] { return record() && record()->probe; }));
    usbmuxd.attach({9, phoneUDID, Type::network, std::nullopt});
    ASSERT_TRUE(MainQueue::runUntil([&] { return record()->networkDeviceID == 9; }));
    EXPECT_EQ(record()->usbDeviceID, 3);
    EXPECT_EQ(logged("[" + tag() + "] attached via Network (mux 9), iOS 27.0"), 1u);

    // Losing one of two links keeps the record, with the other link.
    usbmuxd.detach(9);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !record()->networkDeviceID; }));
    EXPECT_EQ(loggedLine("[" + tag() + "] detached from Network, still USB"), 1u);
    EXPECT_EQ(record()->usbDeviceID, 3);

    // Losing the last one: CoreDevice lists it as paired, so it may come
    // back over the network. It stays, offline, and CoreDevice is asked now.
    const auto listingsBefore = core->listing.calls();
    usbmuxd.detach(3);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !record()->usbDeviceID; }));
    EXPECT_EQ(loggedLine("[" + tag() + "] detached from USB"), 1u);
    EXPECT_FALSE(record()->isConnected());
    ASSERT_TRUE(MainQueue::runUntil([&] { return core->listing.calls() == listingsBefore + 1; }));
    ASSERT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 2; }));  // the polling and the removal

    // Back within the delay: the removal is called off.
    clock->advance(9s);
    usbmuxd.attach({4, phoneUDID, Type::usb, 0x12A8});
    ASSERT_TRUE(MainQueue::runUntil([&] { return record()->usbDeviceID == 4; }));
    EXPECT_EQ(logged("[" + tag() + "] attached via USB (mux 4), iOS 27.0"), 1u);
    EXPECT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 1; }));  // only the polling sleeps
    clock->advance(1s);
    EXPECT_FALSE(MainQueue::runUntil([&] { return !record(); }, 150ms));

    // Gone for good: it leaves when the delay is over, not before.
    usbmuxd.detach(4);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !record()->usbDeviceID && clock->sleepers() == 2; }));
    clock->advance(10s - 1ms);
    EXPECT_FALSE(MainQueue::runUntil([&] { return !record(); }, 150ms));
    clock->advance(1ms);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !record(); }));
}

TEST_F(DeviceRegistryUsbmuxTest, AppleTVsAndNetworkAddressesStayOffTheList) {
    // A paired TV out of reach: CoreDevice's TV record alone would not keep
    // an address off the list.
    CoreDeviceInfo tvListing;
    tvListing.udid = DeviceIdentifier("a1b2c3d4e5f60718293a4b5c6d7e8f9012345678");
    tvListing.name = "Den";
    tvListing.deviceType = "appleTV";
    tvListing.paired = true;
    core->listing.answerAll({tvListing});
    startRegistry();
    const std::string tvUDID = "A1B2C3D4E5F60718293A4B5C6D7E8F9012345678";  // usbmuxd's letter case
    DeviceRecord waitingTV("TV-WAITING", "Living Room");
    waitingTV.deviceClass = "AppleTV";
    waitingTV.tv = TVStatus{false, false, DeviceIdentifier("TV-WAITING")};
    registry->store(waitingTV);

    // Each said once, however often usbmuxd names them; no records.
    for (std::int64_t id : {5, 6}) usbmuxd.attach({id, tvUDID, Type::network, std::nullopt});
    for (std::int64_t id : {7, 8}) usbmuxd.attach({id, "192.168.1.40", Type::network, std::nullopt});
    usbmuxd.detach(5);  // never attached as far as the registry knows
    usbmuxd.attach({10, phoneUDID, Type::network, std::nullopt});
    ASSERT_TRUE(MainQueue::runUntil([&] { return record().has_value(); }));
    EXPECT_EQ(loggedLine("usbmuxd lists an Apple TV on the network (mux 5): it's reached through CoreDevice"),
              1u);
    EXPECT_EQ(logged("usbmuxd lists an Apple TV"), 1u);
    EXPECT_EQ(
        loggedLine("usbmuxd names a device by its network address (mux 7): left off the list, CoreDevice "
                   "lists an Apple TV, which it most likely is"),
        1u);
    EXPECT_EQ(logged("usbmuxd names a device by its network address"), 1u);
    EXPECT_EQ(udids(), (std::vector<std::string>{phoneUDID, tvListing.udid.text(), "TV-WAITING"}));

    // Without a TV that could be it, an address is listed as a device that
    // isn't paired: nothing is read from it.
    registry->removeRecord("TV-WAITING");
    usbmuxd.attach({11, "192.168.1.41", Type::network, std::nullopt});
    ASSERT_TRUE(MainQueue::runUntil([&] { return record("192.168.1.41").has_value(); }));
    EXPECT_EQ(
        loggedLine("[" + tag("192.168.1.41") +
                   "] usbmuxd names it by its network address: not paired with this computer (an Apple TV pairs "
                   "with + › Pair Apple TV)"),
        1u);
    EXPECT_TRUE(record("192.168.1.41")->isUnpairedNetworkDevice());
    EXPECT_FALSE(MainQueue::runUntil([&] { return lockdown->calls() > 1 || probes.calls() > 0; }, 150ms));
    EXPECT_EQ(lockdown->labels(), std::vector<std::string>{"10"});  // the phone's read only
}

TEST_F(DeviceRegistryUsbmuxTest, WiFiConnectionsAreAskedForOncePerCableAttachment) {
    core->listing.answerAll({pairedListing(phoneUDID)});
    lockdown->answerAll(lockdownValues);
    probes.answerAll(probe(false));
    startRegistry();

    usbmuxd.attach({3, phoneUDID, Type::usb, 0x12A8});
    ASSERT_TRUE(MainQueue::runUntil([&] { return wifi.calls() == 1; }));
    wifi.answer(0, std::string("the device kept them off"));
    ASSERT_TRUE(MainQueue::runUntil([&] { return record()->wifiConnectionsError.has_value(); }));
    usbmuxd.notify(FakeUsbmuxd::attachedMessage({3, phoneUDID, Type::usb, 0x12A8}));  // checked again
    ASSERT_TRUE(MainQueue::runUntil([&] { return probes.calls() == 2; }));
    EXPECT_FALSE(MainQueue::runUntil([&] { return wifi.calls() > 1; }, 150ms));

    // Unplugged: the failure goes with the cable, and the next cable asks again.
    usbmuxd.detach(3);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !record()->usbDeviceID; }));
    EXPECT_FALSE(record()->wifiConnectionsError);
    usbmuxd.attach({4, phoneUDID, Type::usb, 0x12A8});
    ASSERT_TRUE(MainQueue::runUntil([&] { return wifi.calls() == 2; }));
    EXPECT_EQ(wifi.labels(), (std::vector<std::string>{phoneUDID, phoneUDID}));
}

TEST_F(DeviceRegistryUsbmuxTest, TheRegistryListensOnlyWhileStarted) {
    usbmuxd.attach({3, phoneUDID, Type::usb, 0x12A8});
    startRegistry(false);
    registry->start();

    // The first listing counts the devices usbmuxd reports: the wait ends
    // with a record for each.
    {
        BackgroundCall waiter([&] { registry->waitUntilListed(30); }, [&] { clock->advance(30s); });
        while (!waiter.done()) {
            ASSERT_TRUE(MainQueue::runUntil([&] { return waiter.done() || clock->sleepers() == 1; }));
            if (!waiter.done()) clock->advance(50ms);
        }
    }
    EXPECT_TRUE(record().has_value());
    EXPECT_EQ(usbmuxd.state().accepted, 2);  // one listener, one listing

    // Stopped: the listener hangs up and later notices change nothing.
    registry->stop();
    ASSERT_TRUE(usbmuxd.waitFor([](const FakeUsbmuxd::State& s) { return s.listeners == 0; }));
    usbmuxd.detach(3);
    EXPECT_FALSE(MainQueue::runUntil([&] { return !record(); }, 150ms));

    // Started again: a new listener hears of what is attached now.
    usbmuxd.attach({5, "00008103-000A1B2C3D4E5F60", Type::usb, std::nullopt});
    registry->start();
    ASSERT_TRUE(MainQueue::runUntil([&] { return record("00008103-000A1B2C3D4E5F60").has_value(); }));
    // The record can come from the listing before the listener has asked.
    ASSERT_TRUE(usbmuxd.waitFor([](const FakeUsbmuxd::State& s) { return s.listeners >= 1; }));
    EXPECT_EQ(usbmuxd.state().listeners, 1);
}

TEST_F(DeviceRegistryUsbmuxTest, UsbmuxdsRecordOfATVGivesWayToTheTVRecordWithItsLink) {
    core->listing.answerAll({});
    lockdown->answerAll(json::object());
    startRegistry();
    usbmuxd.attach({21, "tv-udid-0001", Type::network, std::nullopt});
    ASSERT_TRUE(MainQueue::runUntil([&] { return record("tv-udid-0001").has_value(); }));

    CoreDeviceInfo tv;
    tv.udid = DeviceIdentifier("TV-UDID-0001");
    tv.name = "Den";
    tv.deviceType = "appleTV";
    tv.paired = true;
    tv.transport = "localNetwork";
    tv.state = "connected";
    registry->applyCoreDevices({tv});
    EXPECT_EQ(udids(), std::vector<std::string>{"TV-UDID-0001"});
    EXPECT_TRUE(record("TV-UDID-0001")->tv.has_value());

    // usbmuxd's link went with its record: its detach means nothing now.
    usbmuxd.detach(21);
    EXPECT_FALSE(MainQueue::runUntil([&] { return logged("] detached from") > 0; }, 150ms));
}

// A usbmuxd address the user names that can't be reached lists no device:
// the log says why once, and so does the registry for the device list, for
// each form that fails (a host name, "unix:" in small letters before the
// path of a daemon that answers, a socket that isn't there, a word), until
// the daemon answers.
TEST_F(DeviceRegistryUsbmuxTest, AUsbmuxdTheUserNamesThatCantBeReachedIsSaidUntilItAnswers) {
    TempDir dir;
    FakeUsbmuxd overTCP(FakeUsbmuxd::Over::tcp);
    const auto port = overTCP.socketPath().substr(overTCP.socketPath().rfind(':') + 1);
    const std::string forms =
        "USBMUXD_SOCKET_ADDRESS takes a path, UNIX: and a path, or an IP address and port such as "
        "127.0.0.1:27015";
    struct Row {
        std::string address;
        std::string problem;
    };
    const Row rows[] = {
        {"localhost:" + port, "No usbmuxd socket at \"localhost:" + port + "\": " + forms},
        {"unix:" + usbmuxd.socketPath(),
         "No usbmuxd socket at \"unix:" + usbmuxd.socketPath() + "\": " + forms},
        {(dir / "usbmuxd").string(),
         "No usbmuxd socket at \"" + (dir / "usbmuxd").string() + "\": there is no such file"},
        {"nonsense", "No usbmuxd socket at \"nonsense\": there is no such file"},
    };
    const std::string after =
        ". No iPhone, iPad, Apple Watch or Apple TV can be listed until it names a usbmuxd that "
        "answers.";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        ScopedEnv named("USBMUXD_SOCKET_ADDRESS", row.address);
        auto s = scriptedSources();
        s.useUsbmuxd();
        registry = DeviceRegistry::create(s);
        registry->start();
        ASSERT_TRUE(MainQueue::runUntil([&] { return registry->usbmuxdProblem().has_value(); }));
        const auto said = "USBMUXD_SOCKET_ADDRESS: " + row.problem + after;
        EXPECT_EQ(registry->usbmuxdProblem(), said);
        EXPECT_EQ(logged(" E " + said), 1u);
        registry->stop();
        registry.reset();
    }

    // The forms that are read are never told of.
    const std::pair<std::string, FakeUsbmuxd*> good[] = {{"UNIX:" + usbmuxd.socketPath(), &usbmuxd},
                                                         {usbmuxd.socketPath(), &usbmuxd},
                                                         {overTCP.socketPath(), &overTCP}};
    for (const auto& [address, daemon] : good) {
        ScopedEnv named("USBMUXD_SOCKET_ADDRESS", address);
        auto s = scriptedSources();
        s.useUsbmuxd();
        registry = DeviceRegistry::create(s);
        registry->start();
        ASSERT_TRUE(daemon->waitForListener()) << address;
        MainQueue::drain();
        EXPECT_EQ(registry->usbmuxdProblem(), std::nullopt) << address;
        registry->stop();
        registry.reset();
        ASSERT_TRUE(daemon->waitFor([](const FakeUsbmuxd::State& state) { return state.listeners == 0; }));
    }
    EXPECT_EQ(logged("USBMUXD_SOCKET_ADDRESS"), std::size(rows));

    // A daemon that goes down is told of, and no longer once it is back.
    usbmuxd.goDown();
    ScopedEnv named("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    auto s = scriptedSources();
    s.useUsbmuxd();
    registry = DeviceRegistry::create(s);
    registry->start();
    ASSERT_TRUE(MainQueue::runUntil([&] { return registry->usbmuxdProblem().has_value(); }));
    EXPECT_NE(registry->usbmuxdProblem()->find("there is no such file"), std::string::npos);
    usbmuxd.comeBack();
    ASSERT_TRUE(MainQueue::runUntil([&] {
        clock->advance(1s);
        return !registry->usbmuxdProblem();
    }));
    EXPECT_EQ(logged(" I usbmuxd answers at \"" + usbmuxd.socketPath() + "\" (USBMUXD_SOCKET_ADDRESS)"), 1u);
}
