// Unpairing a real device through the app model: the three pairings go in
// order (lockdown, remote pairing, CoreDevice), a watch or an Apple TV has no
// lockdown pairing, a device whose engine still holds it waits for the
// engine, and each failure leaves the state its kind of failure calls for.
#include <mutex>

#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "appmodel/DeviceUnpairingService.h"
#include "support/FakeUsbmuxd.h"
#include "support/TestSupport.h"
#include "toolbase/AgentHost.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Swaps the model's three unpairing steps for recorders, so a test can compare the exact steps and
// their order without touching a device. The lockdown and CoreDevice recorders can be told to
// fail; the remote-pairing one can't.
struct AppModelUnpair : AppModelLifecycleFixture {
    // Guards `steps`, which the unpairing's thread writes while the test's thread reads.
    std::mutex mutex;
    std::vector<std::string> steps;
    std::vector<std::string> features;
    // Once set, the step throws a TolvaneError with this text. It notes itself first, so a failed
    // step still shows in `noted()`.
    std::optional<std::string> lockdownFails;
    std::optional<std::string> coreDeviceFails;
    // The model's own lockdown step.
    std::function<void(const std::string&, std::optional<std::int64_t>)> builtInLockdown;
    std::function<void(const std::string&)> builtInRemotePairing;

    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        // Both built-in steps must be saved before the recorders replace them below; the last test
        // puts them back to run the real removal.
        builtInLockdown = model->unpairing().unpairDevice;
        builtInRemotePairing = model->unpairing().forgetRemotePairing;
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        model->unpairing().unpairDevice = [this](const std::string& udid, std::optional<std::int64_t> id) {
            // Fails the test if the model runs this step on the main thread, which has to stay
            // free to serve the main queue.
            EXPECT_FALSE(MainQueue::isMainThread());
            // A device without a record has no id to pass, which gives "lockdown GONE none"; the
            // cabled phone gives "lockdown CABLED 5".
            note("lockdown " + udid + " " + (id ? std::to_string(*id) : "none"));
            if (lockdownFails) throw TolvaneError(*lockdownFails);
        };
        model->unpairing().forgetRemotePairing = [this](const std::string& udid) { note("remote " + udid); };
        model->unpairing().unpairCoreDevice = [this](const std::string& udid) {
            note("coredevice " + udid);
            if (coreDeviceFails) throw TolvaneError(*coreDeviceFails);
        };
    }

    void note(std::string step) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    }
    // Returns a copy made under the lock, so it can be compared while an unpairing is still
    // running.
    std::vector<std::string> noted() {
        std::lock_guard lock(mutex);
        return steps;
    }
    // CoreDevice lists these UDIDs as paired with this computer.
    void pairedWithCoreDevice(const std::vector<std::string>& udids) {
        // With no UDIDs an empty listing is applied, which is how a case says that CoreDevice has
        // no pairing to remove.
        std::vector<CoreDeviceInfo> listing;
        for (const auto& udid : udids) {
            CoreDeviceInfo info;
            info.udid = DeviceIdentifier(udid);
            info.paired = true;
            listing.push_back(info);
        }
        registry->applyCoreDevices(listing);
    }
    // True needs a record, a probe and a trusted answer in it; a device that isn't in the registry
    // therefore counts as untrusted too.
    bool trusted(const std::string& udid) {
        auto record = registry->device(udid);
        return record && record->probe && record->probe->trusted == true;
    }
};

TEST_F(AppModelUnpair, EachKindOfDeviceLosesThePairingsItHasInOrder) {
    // Without a cable the phone has only its network id, and that is the one the lockdown step
    // must get: "lockdown NET 12".
    auto networkPhone = lifecyclePhone("NET", "Sofa iPad", std::nullopt);
    networkPhone.networkDeviceID = 12;
    DeviceRecord tv("TV", "Living Room");
    tv.tv = TVStatus{true, true, DeviceIdentifier("TV-ID")};
    DeviceRecord watch("WATCH", "Lab Watch");
    // An empty status is enough to make the record a watch and so to leave out the lockdown step.
    watch.watch = WatchStatus{};
    // A case without a record is never stored, so the model has only the UDID to go by.
    struct Case {
        const char* name;
        std::optional<DeviceRecord> record;
        std::string udid;
        bool coreDevice;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"a cabled phone", lifecyclePhone("CABLED", "Desk iPhone"), "CABLED", true,
         {"lockdown CABLED 5", "remote CABLED", "coredevice CABLED"}},
        {"on the network, not paired with CoreDevice", networkPhone, "NET", false, {"lockdown NET 12", "remote NET"}},
        {"an Apple TV", tv, "TV", true, {"remote TV", "coredevice TV"}},
        {"a watch", watch, "WATCH", true, {"remote WATCH", "coredevice WATCH"}},
        {"a device that left the list", std::nullopt, "GONE", false, {"lockdown GONE none", "remote GONE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Applied before the unpairing because it decides whether the third step runs: NET, with
        // an empty listing, ends after "remote NET".
        pairedWithCoreDevice(c.coreDevice ? std::vector<std::string>{c.udid} : std::vector<std::string>{});
        if (c.record) registry->store(*c.record);
        // Steps start afresh in each case, while `features` adds up over the loop: five cases end
        // with five "unpair" entries.
        steps.clear();
        // The `true` has the use recorded as a feature; the tests that pass `false` leave that
        // list alone.
        runOffMain([&] { model->unpairing().unpair(c.udid, true); });
        EXPECT_EQ(noted(), c.steps);
        EXPECT_FALSE(registry->isPairedWithCoreDevice(c.udid)) << "told with Xcode's pairing gone";
        EXPECT_FALSE(model->unpairing().udids().contains(c.udid));
        EXPECT_FALSE(model->stoppedUDIDs().get().contains(c.udid));
    }
    EXPECT_FALSE(trusted("CABLED")) << "a cabled device shows as untrusted at once";
    EXPECT_EQ(features, std::vector<std::string>(cases.size(), "unpair"));
}

TEST_F(AppModelUnpair, ALockdownFailureIsPassedOnAndLeavesTheOtherPairingsAndTheMirrorStopped) {
    registry->store(lifecyclePhone("CABLED", "Desk iPhone"));
    pairedWithCoreDevice({"CABLED"});
    lockdownFails = "lockdown: InvalidHostID";
    try {
        runOffMain([&] { model->unpairing().unpair("CABLED", false); });
        ADD_FAILURE() << "unpaired";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "lockdown: InvalidHostID");
    }
    // The throw ends the sequence: CoreDevice lists the phone as paired, yet neither the remote
    // nor the CoreDevice step is noted.
    EXPECT_EQ(noted(), std::vector<std::string>{"lockdown CABLED 5"});
    // The mark that keeps the mirror stopped outlives the failure, whereas the mark of a running
    // unpairing is gone.
    EXPECT_TRUE(model->stoppedUDIDs().get().contains("CABLED"));
    EXPECT_FALSE(model->unpairing().udids().contains("CABLED"));
    EXPECT_TRUE(registry->isPairedWithCoreDevice("CABLED"));
    EXPECT_TRUE(trusted("CABLED")) << "the registry wasn't told";
}

TEST_F(AppModelUnpair, ACoreDeviceFailureSaysThatOnlyXcodesPairingStays) {
    LoggedErrors errors;
    coreDeviceFails = "devicectl timed out";
    struct Case {
        std::optional<DeviceRecord> record;
        std::string udid;
        std::string message;
        std::string logged;
    };
    const auto phone = lifecyclePhone("CABLED", "Desk iPhone");
    // With a record, the message begins with the device's name and the log line with its tag;
    // without one, they fall back to "The device" and "[device]".
    const std::vector<Case> cases = {
        {phone, "CABLED",
         "Desk iPhone no longer trusts Tolvane, but Xcode's pairing with it couldn't be removed: devicectl timed out",
         "[" + phone.logTag() + "] CoreDevice didn't unpair: devicectl timed out"},
        {std::nullopt, "GONE",
         "The device no longer trusts Tolvane, but Xcode's pairing with it couldn't be removed: devicectl timed out",
         "[device] CoreDevice didn't unpair: devicectl timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        if (c.record) registry->store(*c.record);
        pairedWithCoreDevice({c.udid});
        try {
            runOffMain([&] { model->unpairing().unpair(c.udid, false); });
            ADD_FAILURE() << "unpaired";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), std::nullopt);
            EXPECT_EQ(error.inputSent(), std::nullopt);
        }
        EXPECT_TRUE(lifecycleLogged(errors, c.logged));
        EXPECT_TRUE(registry->isPairedWithCoreDevice(c.udid)) << "told with Xcode's pairing left";
        // Unlike after a lockdown failure, the stopped mark is lifted: the first two pairings are
        // already gone, and the registry shows the phone as untrusted.
        EXPECT_FALSE(model->stoppedUDIDs().get().contains(c.udid));
        EXPECT_FALSE(model->unpairing().udids().contains(c.udid));
    }
    EXPECT_FALSE(trusted("CABLED"));
    EXPECT_TRUE(features.empty());
}

TEST_F(AppModelUnpair, TheLockdownStepWaitsForTheEngineOfTheEndedMirrorAndNoMirrorReopensMeanwhile) {
    const auto phone = lifecyclePhone("CABLED", "Desk iPhone");
    registry->store(phone);
    // Set before the mirror starts, so that the engine made for it holds the device until `letGo`.
    enginesHold = true;
    model->startMirroring("CABLED");
    ASSERT_TRUE(hasSession("CABLED"));
    auto engine = engines["CABLED"].front();

    std::atomic<bool> done{false};
    // Runs on a thread of its own instead of through `runOffMain`, since the test has to look at
    // the model halfway through the unpairing.
    EndingThread unpairing([&] {
        model->unpairing().unpair("CABLED", false);
        done = true;
    });
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return model->unpairing().udids().contains("CABLED") && !hasSession("CABLED"); }));
    // Only once the unpairing is known to wait for the engine does the empty step list below prove
    // anything; earlier, the lockdown step might merely not have been reached.
    ASSERT_TRUE(engine->waitForReleaseWait());
    // Neither the mirror's restart nor a reconciliation opens a session now.
    model->startMirroring("CABLED");
    model->reconcileDevices();
    EXPECT_FALSE(hasSession("CABLED"));
    EXPECT_TRUE(noted().empty());

    engine->letGo();
    // The main queue is served until the work is over, and only then is the thread joined; joining
    // at once would block the main thread while the unpairing may still need it.
    ASSERT_TRUE(MainQueue::runUntil([&] { return done.load(); }, std::chrono::seconds(60)));
    unpairing.join();
    EXPECT_EQ(noted(), (std::vector<std::string>{"lockdown CABLED 5", "remote CABLED"}));
    // The one engine is the first mirror's, so the restart tried during the unpairing made no
    // second one.
    EXPECT_EQ(made("CABLED"), 1u);
}

TEST_F(AppModelUnpair, TheAgentsUnpairRecordsNoUseAndTheBuiltInStepsRemoveTheRecords) {
    registry->store(lifecyclePhone("CABLED", "Desk iPhone"));
    const auto record = *registry->device("CABLED");
    runOffMain([&] { model->agentHost().unpair(record); });
    EXPECT_EQ(noted(), (std::vector<std::string>{"lockdown CABLED 5", "remote CABLED"}));
    EXPECT_TRUE(features.empty());

    // The model's own steps: usbmuxd's pairing record and the bridge's
    // remote-pairing file both go.
    FakeUsbmuxd usbmuxd;
    // The id matches the 5 that `lifecyclePhone` gives its record, as "lockdown CABLED 5" shows.
    usbmuxd.attach({5, "CABLED", Usbmux::ConnectionType::usb, 0x12A8});
    usbmuxd.setPairRecord("CABLED", PropertyList(PlistDictionary{{"HostID", "HOST-1"}}).binary());
    // This variable and the folder's below must be set before the built-in steps run, so that they
    // work on the fake socket and the temporary folder.
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    TempDir records;
    ScopedEnv folder("TOLVANE_RP_DIR", records.path().string());
    writeFile(records.path() / "CABLED.rppairing", "identity");
    model->unpairing().unpairDevice = builtInLockdown;
    model->unpairing().forgetRemotePairing = builtInRemotePairing;
    steps.clear();
    // Stored again because the agent's unpairing has already changed the record; the phone starts
    // out trusted, and the last check tells of this run.
    registry->store(lifecyclePhone("CABLED", "Desk iPhone"));
    runOffMain([&] { model->unpairing().unpair("CABLED", true); });
    EXPECT_FALSE(usbmuxd.hasPairRecord("CABLED"));
    EXPECT_FALSE(std::filesystem::exists(records.path() / "CABLED.rppairing"));
    EXPECT_FALSE(model->stoppedUDIDs().get().contains("CABLED"));
    EXPECT_FALSE(trusted("CABLED"));
}

}  // namespace
