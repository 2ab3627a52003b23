// Taking devices out of the app: a running simulator or emulator is
// forgotten, loses its mirror and is then shut down; an emulator start under
// way is cancelled; a phone's Wi-Fi links are disconnected through adb and
// its remembered address forgotten; a removed real device waits among the
// removed devices, the selection moves to the default device, and adding it
// back selects it.
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "android/AndroidLifecycle.h"
#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "appmodel/DeviceRemovalService.h"
#include "toolbase/AgentHost.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Emulator shutdowns, noted with the serial they were given.
class NotedEmulators : public AndroidLifecycle {
public:
    bool start(const std::string&) override { return true; }
    // Returns at once and ignores the time limit. The serial is built from the name, so "Pixel_0"
    // gives "emulator-Pixel_0".
    std::string waitUntilBooted(const std::string& avd, double) override { return "emulator-" + avd; }
    void restartADB() override {}
    // A removal's shutdown runs as a background task while the test reads the notes, so each call
    // is added under the mutex. The serial stays optional, which lets a test tell a shutdown
    // without a serial from one that was given one.
    void shutdown(const std::string& avd, const std::optional<std::string>& serial) override {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(avd, serial);
    }
    // Hands out a copy made under the lock, so a caller can go on reading it while a shutdown adds
    // another call.
    std::vector<std::pair<std::string, std::optional<std::string>>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::optional<std::string>>> calls_;
};

// The AVD name doubles as the id under which the tests look the record up in the registry. Only
// the name, the state and the serial vary; a null serial means that none is recorded.
DeviceRecord emulatorRecord(const std::string& avd, AndroidEmulator::State state, std::optional<std::string> serial) {
    AndroidEmulator emulator;
    emulator.avdName = avd;
    emulator.name = "Pixel 9";
    emulator.deviceName = "pixel_9";
    emulator.osVersion = "16";
    emulator.apiLevel = 36;
    emulator.state = state;
    emulator.serial = std::move(serial);
    return DeviceRecord(emulator);
}

struct AppModelRemoval : AppModelLifecycleFixture {
    std::vector<std::string> features;
    // Shared with the model, so the test can still read the noted calls after the model has used
    // them.
    std::shared_ptr<NotedEmulators> emulators = std::make_shared<NotedEmulators>();

    // The base set-up has to come first, because the lines after it already use the model. The
    // model then gets the noting emulators in place of its own, and the usage events it reports
    // are collected in their order.
    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        model->emulators = emulators;
    }

    // Runs the main loop until the background shutdown of a removal is over.
    static bool finished(const Task<>& shutdown) {
        // A wait of zero only asks whether the task is over. The main loop keeps running between
        // the questions, so work the shutdown hands to it can go on, which a blocking wait here
        // would hold up. Gives false if the task isn't over after 60 seconds.
        return MainQueue::runUntil([&] { return shutdown.waitFor(std::chrono::milliseconds(0)); },
                                   std::chrono::seconds(60));
    }
};

TEST_F(AppModelRemoval, ABootedSimulatorIsForgottenLosesItsMirrorAndIsThenShutDown) {
    registry->store(lifecycleSimulator("SIM-ON", "Desk iPhone"));
    registry->store(lifecycleSimulator("SIM-OFF", "Spare iPhone", SimulatorState::shutdown));
    model->startMirroring("SIM-ON");
    ASSERT_TRUE(hasSession("SIM-ON"));
    // Works on a copy of the map and sets it back whole. The "OTHER" entry is there to show that
    // the removal takes out just the removed simulator's entry and leaves the rest stored.
    auto started = model->startedHere().get();
    started["SIM-ON"] = model->now();
    started["OTHER"] = model->now();
    model->setStartedHere(started);
    model->lastUsed["SIM-ON"] = model->now();
    model->setIdleShutDowns({{"SIM-ON", 30}});

    // The second argument decides whether the removal is reported as a usage event: this call
    // gives the one "remove_device" expected at the end, and the later call with false adds none.
    auto shutdown = model->removal().removeDevice("SIM-ON", true);
    // Forgotten, unmirrored and its records gone before the shutdown runs.
    EXPECT_FALSE(registry->device("SIM-ON"));
    EXPECT_FALSE(hasSession("SIM-ON"));
    EXPECT_FALSE(model->mirrorRequested().get().contains("SIM-ON"));
    // Read before finished() runs the main loop, so a shutdown carried out inside removeDevice
    // itself would show up here.
    EXPECT_TRUE(simulators->shutDownCalls().empty());
    EXPECT_EQ(defaults->object("simulatorsStartedHere")->size(), 1u);
    EXPECT_TRUE(defaults->object("simulatorsStartedHere")->contains("OTHER"));
    EXPECT_FALSE(model->lastUsed.contains("SIM-ON"));
    EXPECT_TRUE(model->idleShutDowns().get().empty());
    ASSERT_TRUE(shutdown.valid());
    ASSERT_TRUE(finished(shutdown));
    EXPECT_EQ(simulators->shutDownCalls(), std::vector<std::string>{"SIM-ON"});

    // A simulator that is already shut down needs no shutdown, so the task that comes back is
    // empty and the count of shutdown calls stays at 1. It is forgotten all the same.
    EXPECT_FALSE(model->removal().removeDevice("SIM-OFF", false).valid());
    EXPECT_FALSE(registry->device("SIM-OFF"));
    EXPECT_EQ(simulators->shutDownCalls().size(), 1u);
    EXPECT_EQ(features, std::vector<std::string>{"remove_device"});
}

TEST_F(AppModelRemoval, AFailedShutdownAfterARemovalIsLoggedAndTheDeviceStaysOffTheList) {
    LoggedErrors errors;
    simulators->failShutdown = true;
    registry->store(lifecycleSimulator("SIM-ON", "Desk iPhone"));
    auto shutdown = model->removal().removeDevice("SIM-ON", false);
    // The failure doesn't escape to the caller: the task still comes to its end, and the error is
    // found in the log instead.
    ASSERT_TRUE(finished(shutdown));
    EXPECT_FALSE(registry->device("SIM-ON"));
    // The mark for a simulator that is being stopped has to go after a failed shutdown too, or the
    // model would go on treating it as stopping.
    EXPECT_TRUE(model->simulatorsStopping().get().empty());
    EXPECT_TRUE(lifecycleLogged(errors, "couldn't shut it down after its removal: simctl failed"));
}

TEST_F(AppModelRemoval, AnEmulatorStartUnderWayIsCancelledAndTheEmulatorShutDown) {
    // markedStarting stands for a start that only the model knows of: the record still says shut
    // down and has no serial. shutsDown is whether the removal must come back with a shutdown
    // task.
    struct Case {
        const char* name;
        AndroidEmulator::State state;
        std::optional<std::string> serial;
        bool markedStarting;
        bool shutsDown;
    };
    const Case cases[] = {
        {"booting, with its serial", AndroidEmulator::State::booting, "emulator-5554", false, true},
        {"start only recorded", AndroidEmulator::State::shutdown, std::nullopt, true, true},
        {"shut down", AndroidEmulator::State::shutdown, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers to an element of the array, so the pointer difference is its index and the
        // names run from Pixel_0 to Pixel_2. With a name of its own, no case meets the marks or
        // tasks of another.
        const std::string avd = std::string("Pixel_") + std::to_string(&c - cases);
        registry->store(emulatorRecord(avd, c.state, c.serial));
        if (c.markedStarting) model->setSimulatorStarting(avd, true);
        // Both tasks write to these by reference, so a pass may not end before the wait further
        // down has seen both set.
        std::atomic<bool> bootCancelled{false}, restartCancelled{false};
        // The task spins until it is cancelled and has no other way to end, so the flag it sets
        // proves that the removal cancelled it. The serial it then returns must not reach the
        // shutdown.
        model->emulatorBoots[avd] = Task<std::string>::detached([&] {
            while (!this_task::isCancelled()) std::this_thread::yield();
            bootCancelled = true;
            return std::string("emulator-5554");
        });
        model->emulatorRestarts[avd] = Task<>::detached([&] {
            while (!this_task::isCancelled()) std::this_thread::yield();
            restartCancelled = true;
        });
        // The noted calls pile up over the cases, so each case compares with the count it began
        // with: 0, 1 and 2.
        const auto before = emulators->calls().size();

        auto shutdown = model->removal().removeDevice(avd, false);
        EXPECT_FALSE(model->emulatorBoots.contains(avd));
        // The removal drops the boot's entry itself but only cancels the restart and leaves its
        // entry in place, so the test erases that one once the task has seen the cancel.
        ASSERT_TRUE(model->emulatorRestarts.contains(avd));
        EXPECT_TRUE(waitUntil([&] { return bootCancelled && restartCancelled; }));
        model->emulatorRestarts.erase(avd);
        EXPECT_FALSE(registry->device(avd));
        // Every case has a boot and a restart task planted, yet the last one gives no shutdown.
        // What counts is the recorded state or the starting mark, not the presence of those tasks.
        ASSERT_EQ(shutdown.valid(), c.shutsDown);
        if (!c.shutsDown) {
            EXPECT_EQ(emulators->calls().size(), before);
            continue;
        }
        ASSERT_TRUE(finished(shutdown));
        ASSERT_EQ(emulators->calls().size(), before + 1);
        EXPECT_EQ(emulators->calls().back().first, avd);
        // The serial passed on is the one in the record: "emulator-5554" in the first case and
        // null in the second, even though the cancelled boot returned a serial.
        EXPECT_EQ(emulators->calls().back().second, c.serial);
    }
    EXPECT_TRUE(simulators->shutDownCalls().empty());
}

TEST_F(AppModelRemoval, APhoneLosesItsRememberedAddressAndEachWiFiLinkInOrderEvenWhenOneFails) {
    // adb of the test's own: it notes each command and refuses the first
    // Wi-Fi serial.
    TempDir sdk;
    // Both variables are set so that the search for the SDK ends at the temporary folder and not
    // at one installed on this machine. They are declared after the folder and so are undone
    // before it goes.
    ScopedEnv androidHome{"ANDROID_HOME", sdk.path().string()};
    ScopedEnv sdkRoot{"ANDROID_SDK_ROOT", nullptr};
    const auto calls = sdk / "calls";
    const auto adb = sdk / "platform-tools/adb";
    std::filesystem::create_directories(adb.parent_path());
    writeFile(adb, "#!/bin/sh\necho \"$*\" >>\"" + calls.string() +
                       "\"\n[ \"$2\" = 10.0.0.7:5555 ] && { echo 'error: no such device' >&2; exit 1; }\nexit 0\n");
    std::filesystem::permissions(adb, std::filesystem::perms::owner_all);

    // One cabled link and three over Wi-Fi, one of which has no serial. Only the two Wi-Fi links
    // with a serial can be disconnected, and being offline doesn't spare a link.
    AndroidPhone phone("PHONE-ID", {{true, std::string("R5CT1"), AndroidPhone::State::online},
                                    {false, std::string("10.0.0.7:5555"), AndroidPhone::State::online},
                                    {false, std::nullopt, AndroidPhone::State::offline},
                                    {false, std::string("adb-R5CT1._adb-tls-connect._tcp"), AndroidPhone::State::offline}});
    DeviceRecord record(phone);
    registry->store(record);
    defaults->set("androidWiFiAddresses", nlohmann::json{{"PHONE-ID", "10.0.0.7:5555"}, {"OTHER", "10.0.0.9:5555"}});

    // No task comes back for a phone, although adb is still at work in the background. That is why
    // the commands are awaited through the file below.
    EXPECT_FALSE(model->removal().removeDevice(record.udid.text(), true).valid());
    EXPECT_FALSE(registry->device(record.udid.text()));
    EXPECT_EQ(*defaults->object("androidWiFiAddresses"), (nlohmann::json{{"OTHER", "10.0.0.9:5555"}}));
    // The first command's line is 25 bytes long with its line break, so more than 30 bytes means
    // the second has been written as well. The file is looked for first, since it doesn't exist
    // until adb has run once.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(calls) && readFile(calls).size() > 30; },
                          std::chrono::seconds(60)));
    EXPECT_EQ(readFile(calls), "disconnect 10.0.0.7:5555\ndisconnect adb-R5CT1._adb-tls-connect._tcp\n");
    EXPECT_EQ(features, std::vector<std::string>{"remove_device"});
}

TEST_F(AppModelRemoval, AnUnknownDeviceStillLeavesTheModelsMarksAndShutsNothingDown) {
    model->startMirroring("GONE");
    model->lastUsed["GONE"] = model->now();
    // The registry has no record to go by here, so the model's marks have to be cleared by the id
    // alone.
    EXPECT_FALSE(model->removal().removeDevice("GONE", false).valid());
    EXPECT_FALSE(model->mirrorRequested().get().contains("GONE"));
    EXPECT_FALSE(model->lastUsed.contains("GONE"));
    EXPECT_TRUE(simulators->shutDownCalls().empty());
    EXPECT_TRUE(emulators->calls().empty());
    EXPECT_TRUE(features.empty());
}

TEST_F(AppModelRemoval, RemovingTheSelectedRealDeviceSelectsTheDefaultDevice) {
    // An Android phone whose only link is offline can't be the default.
    DeviceRecord unready(AndroidPhone("UNREADY", {{false, std::string("10.0.0.8:5555"), AndroidPhone::State::offline}}));
    const auto cabled = lifecyclePhone("CABLED", "Desk iPhone");
    const auto simulator = lifecycleSimulator("SIM", "Simulator");
    struct Case {
        const char* name;
        std::vector<DeviceRecord> others;
        std::optional<std::string> selected;
    };
    // The first case lists the ready phone last, so being ready has to count for more than the
    // order. Without it the offline phone is taken, and with just a simulator left the selection
    // becomes empty.
    const std::vector<Case> cases = {
        {"a real device that can be the default", {simulator, unready, cabled}, "CABLED"},
        {"else the first real device", {simulator, unready}, "UNREADY"},
        {"never a simulator", {simulator}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is held in a local because the loop takes records out of the registry it came
        // from.
        const auto listed = registry->allDevices();
        for (const auto& record : listed) registry->removeRecord(record.udid.text());
        // The choice is first checked on the plain list. The same records then go into the
        // registry, so a failure shows whether the rule or the selection after a removal is wrong.
        const auto chosen = DeviceRemovalService::defaultDevice(c.others);
        EXPECT_EQ(chosen ? std::optional(chosen->udid.text()) : std::nullopt, c.selected);
        for (const auto& record : c.others) registry->store(record);
        registry->store(lifecyclePhone("REMOVED", "Old iPhone"));
        model->startMirroring("REMOVED");
        model->select("REMOVED");

        model->removal().removeRealDevice("REMOVED", true);
        EXPECT_EQ(model->selectedUDID().get(), c.selected);
        EXPECT_FALSE(registry->device("REMOVED"));
        EXPECT_FALSE(hasSession("REMOVED"));
        EXPECT_FALSE(model->mirrorRequested().get().contains("REMOVED"));
        ASSERT_EQ(registry->removedDevicesHere().size(), 1u);
        // Takes the device out of the removed ones again, so the next pass also ends with exactly
        // one there.
        registry->addToList("REMOVED");
    }
    EXPECT_EQ(features, std::vector<std::string>(cases.size(), "remove_real_device"));

    // A removal of a device that isn't selected leaves the selection alone.
    registry->store(cabled);
    model->select("CABLED");
    model->removal().removeRealDevice("REMOVED", false);
    EXPECT_EQ(model->selectedUDID().get(), "CABLED");
}

TEST_F(AppModelRemoval, AddingBackARemovedDeviceSelectsItOnceTheListHasItAgain) {
    registry->store(lifecyclePhone("CABLED", "Desk iPhone"));
    registry->store(lifecyclePhone("REMOVED", "Old iPhone"));
    model->removal().removeRealDevice("REMOVED", false);
    // Selecting another device first makes the change of selection by the adding back visible.
    model->select("CABLED");

    model->removal().addRemovedDevice("REMOVED");
    EXPECT_EQ(model->selectedUDID().get(), "REMOVED");
    EXPECT_TRUE(registry->device("REMOVED"));
    EXPECT_EQ(features, std::vector<std::string>{"add_removed_device"});

    // Not removed, not listed: nothing to select.
    model->removal().addRemovedDevice("ELSEWHERE");
    EXPECT_EQ(model->selectedUDID().get(), "REMOVED");
}

}  // namespace

namespace {

// An agent's removal: a simulator's shutdown is over when the call returns;
// any other device, an Android phone too, waits among the removed devices.
TEST_F(AppModelRemoval, AnAgentsRemovalWaitsForTheShutdownAndKeepsOtherDevicesAmongTheRemoved) {
    registry->store(lifecycleSimulator("SIM-ON", "Desk iPhone"));
    DeviceRecord phone(AndroidPhone("PHONE-ID", {{true, std::string("R5CT1"), AndroidPhone::State::online}}));
    phone.osVersion = "16";
    registry->store(phone);
    auto& host = model->agentHost();
    // A copy of the record, because the registry no longer has it once the removal is done.
    const auto simulator = *registry->device("SIM-ON");
    runOffMain([&] { host.remove(simulator); });
    EXPECT_EQ(simulators->shutDownCalls(), std::vector<std::string>{"SIM-ON"});
    EXPECT_FALSE(registry->device("SIM-ON"));

    runOffMain([&] { host.remove(phone); });
    EXPECT_FALSE(registry->device("PHONE-ID"));
    const auto removed = registry->removedDevicesHere();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed.front().udid.text(), "PHONE-ID");
    // Removals asked for by an agent aren't counted as the user's use of the feature.
    EXPECT_TRUE(features.empty());
}

// A selected real device that leaves the list on its own (unplugged) is
// named for the window while the default device is shown in its place,
// until it is listed again, another device is chosen or the line is put
// away; one the user removes, or a simulator that goes, is not.
TEST_F(AppModelRemoval, ASelectedDeviceThatLeavesByItselfIsNamedUntilItReturnsOrTheUserMovesOn) {
    registry->store(lifecyclePhone("DESK", "Desk iPhone", 5));
    registry->store(lifecyclePhone("LAB", "Lab iPhone", 6));
    registry->store(lifecycleSimulator("SIM", "Simulator"));
    const auto lab = *registry->device("LAB");
    const auto sim = *registry->device("SIM");
    const AppModel::DepartedDevice named{"LAB", "Lab iPhone"};
    // The first pass sees the device listed and selected, and the second finds it gone. The record
    // is taken straight out of the registry, not through the removal service, which is what makes
    // it a device that left by itself.
    const auto leave = [&](const DeviceRecord& device) {
        model->select(device.udid.text());
        model->reconcileDevices();
        registry->removeRecord(device.udid.text());
        model->reconcileDevices();
    };
    const auto comeBack = [&](const DeviceRecord& device) {
        registry->store(device);
        model->reconcileDevices();
    };
    const std::vector<std::pair<const char*, std::function<void()>>> endings = {
        {"listed again", [&] { comeBack(lab); }},
        {"another device chosen", [&] { model->select("SIM"); }},
        {"put away", [&] { model->dismissDepartedSelection(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        leave(lab);
        EXPECT_EQ(model->selectedUDID().get(), std::optional<std::string>("DESK"));
        EXPECT_EQ(model->departedSelection().get(), named);
        model->reconcileDevices();
        EXPECT_EQ(model->departedSelection().get(), named) << "it lasts past later passes";
        end();
        EXPECT_EQ(model->departedSelection().get(), std::nullopt);
        // Only the first ending lists the phone again. After the other two it has to be stored
        // here, so that the next leave() has a listed device to select.
        if (!registry->device("LAB")) comeBack(lab);
    }
    // Back, it is listed but not chosen again: the default device stays.
    leave(lab);
    comeBack(lab);
    EXPECT_EQ(model->selectedUDID().get(), std::optional<std::string>("DESK"));

    model->select("LAB");
    // The record is gone at the next pass just as after leave(), but this time through the removal
    // service, so no departed device may be named.
    model->removal().removeRealDevice("LAB", true);
    model->reconcileDevices();
    EXPECT_EQ(model->departedSelection().get(), std::nullopt) << "the user took it off the list";
    leave(sim);
    EXPECT_EQ(model->departedSelection().get(), std::nullopt) << "a simulator isn't unplugged";
}

}  // namespace
