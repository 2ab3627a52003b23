// Resolving an agent call's device: which device is meant, the refusals
// and their order, starting a named shut-down simulator, waiting for a start
// under way, and the wait for the session to take input, on a manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "ManualClockRunner.h"
#include "TestSupport.h"
#include "appmodel/DeviceResolution.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceIssue.h"
#include "foundation/Clock.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string resolvePhoneUdid = "7A0C1E6B-2F33-4D8C-9E44-0B5A6C7D8E9F";
const std::string resolvePadUdid = "3C2B1A09-8F7E-4D6C-B5A4-93827160F5E4";

// A real phone on USB with this OS version (27.0 needs a probe to count as
// identified; an old one is identified by its version alone).
DeviceRecord resolveUsbPhone(const std::string& name, const std::string& os) {
    DeviceRecord record("00008110-0011223344556677", name);
    record.usbDeviceID = 7;
    record.osVersion = os;
    record.deviceClass = "iPhone";
    return record;
}

EngineStatus resolveStatus(EngineStatus::Phase phase, bool inputReady, std::optional<DeviceIssue> issue = {}) {
    return EngineStatus(phase, "Connecting to the device", inputReady, "", "", std::move(issue));
}

// The model's state in plain fields; starts and sessions do what the test says.
struct ResolveFakeModel : DeviceResolution::Model {
    std::vector<DeviceRecord> records;
    std::optional<std::string> selected;
    std::set<std::string> starting, stopped, newerOS;
    int stoppingFor = 0;
    int bootsAtRead = 0;  // the device() read at which a start elsewhere has booted it
    int deviceReads = 0;
    std::map<std::string, std::string> idleNotes;
    std::function<void(const std::string&)> onStart;   // default: the simulator boots
    std::function<bool(const DeviceRecord&)> sessionFor = [](const DeviceRecord&) { return true; };
    // By test number; none: the model has no session (it stopped it).
    std::function<std::optional<DeviceResolution::SessionState>(int)> sessionAt;
    std::vector<std::string> started, waitedForBoot, used, opened, restarted;
    int sessionReads = 0;
    // What a restart of a failed session makes of the session: it is read
    // through sessionAt from test 0 again.
    bool restartsSessions = true;

    void setState(const std::string& udid, SimulatorState state) {
        for (auto& record : records)
            if (record.udid.text() == udid && record.simulator) record.simulator->state = state;
    }

    std::vector<DeviceRecord> devices() override { return records; }
    std::optional<DeviceRecord> device(const std::string& udid) override {
        if (++deviceReads == bootsAtRead) setState(udid, SimulatorState::booted);
        for (const auto& record : records)
            if (record.udid.text() == udid) return record;
        return std::nullopt;
    }
    std::optional<std::string> selectedUDID() override { return selected; }
    bool isRestarting(const std::string&) override { return false; }
    std::optional<DeviceRecord> waitForRestart(const DeviceRecord& record) override {
        return device(record.udid.text());
    }
    bool restartForSpeed(const DeviceRecord&) override { return false; }
    // A shutdown under way for `stoppingFor` more checks, after which the
    // simulator is down.
    bool isStopping(const std::string& udid) override {
        if (stoppingFor == 0) return false;
        if (--stoppingFor == 0) setState(udid, SimulatorState::shutdown);
        return true;
    }
    bool isStarting(const std::string& udid) override { return starting.contains(udid); }
    bool isMirroringStopped(const std::string& udid) override { return stopped.contains(udid); }
    bool allowsNewerOS(const std::string& udid) override { return newerOS.contains(udid); }
    std::optional<std::string> idleShutdownNote(const std::string& udid) override {
        auto found = idleNotes.find(udid);
        return found == idleNotes.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void startSimulator(const std::string& udid) override {
        started.push_back(udid);
        if (onStart)
            onStart(udid);
        else
            setState(udid, SimulatorState::booted);
    }
    void startEmulator(const std::string& udid) override { started.push_back(udid); }
    void waitUntilBooted(const std::string& udid) override { waitedForBoot.push_back(udid); }
    void markUse(const DeviceRecord& record) override { used.push_back(record.udid.text()); }
    bool openSession(const DeviceRecord& record) override {
        opened.push_back(record.udid.text());
        return sessionFor(record);
    }
    bool restartFailedSession(const DeviceRecord& record) override {
        restarted.push_back(record.udid.text());
        if (restartsSessions) sessionReads = 0;
        return restartsSessions;
    }
    std::optional<DeviceResolution::SessionState> sessionState(const std::string&) override {
        const int test = sessionReads++;
        if (sessionAt) return sessionAt(test);
        return DeviceResolution::SessionState{resolveStatus(EngineStatus::Phase::streaming, true), true};
    }
};

struct AppAgentHostResolveFixture : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ResolveFakeModel model;

    DeviceRecord resolve(const std::optional<std::string>& name) {
        ManualClockRunner runner(clock);
        return DeviceResolution::resolve(model, name, *clock);
    }
    // The refusal's text; also checks its code: a device that can't serve
    // the call yet is deviceNotReady with nothing sent, every other refusal
    // has no code and no input flag.
    std::string refusal(const std::optional<std::string>& name, bool notReady = false) {
        try {
            resolve(name);
        } catch (const TolvaneError& error) {
            if (notReady) {
                EXPECT_EQ(error.code(), ToolErrorCode::deviceNotReady) << error.message();
                EXPECT_EQ(error.inputSent(), false) << error.message();
            } else {
                EXPECT_FALSE(error.code().has_value()) << error.message();
                EXPECT_FALSE(error.inputSent().has_value()) << error.message();
            }
            EXPECT_EQ(error.message(), error.localizedMessage());
            return error.message();
        }
        ADD_FAILURE() << "resolved";
        return {};
    }
    std::chrono::milliseconds waited(const std::function<void()>& body) {
        ManualClockRunner runner(clock);
        body();
        return runner.advanced();
    }
};

}  // namespace

TEST_F(AppAgentHostResolveFixture, ChoosesTheNamedTheSelectedOrTheFirstDefaultDevice) {
    model.records = {bootedPhoneRecord(resolvePhoneUdid, "iPhone 17"), bootedPhoneRecord(resolvePadUdid, "iPad Air")};
    EXPECT_EQ(resolve(std::nullopt).udid.text(), resolvePhoneUdid);
    EXPECT_EQ(resolve(std::string()).udid.text(), resolvePhoneUdid);  // empty is no name
    EXPECT_EQ(resolve(std::string("iPad Air")).udid.text(), resolvePadUdid);
    model.selected = resolvePadUdid;
    EXPECT_EQ(resolve(std::nullopt).udid.text(), resolvePadUdid);
    model.selected = "GONE";  // not listed: the first default device
    EXPECT_EQ(resolve(std::nullopt).udid.text(), resolvePhoneUdid);
    EXPECT_EQ(model.used, (std::vector<std::string>{resolvePhoneUdid, resolvePhoneUdid, resolvePadUdid, resolvePadUdid,
                                                    resolvePhoneUdid}));
}

TEST_F(AppAgentHostResolveFixture, RefusesWithTheSentenceForEachSituation) {
    auto shutDown = phoneSimulatorRecord(resolvePhoneUdid, "iPhone 17", SimulatorState::shutdown);
    auto oldPhone = resolveUsbPhone("Lab iPhone", "17.0");
    struct Case {
        const char* what;
        std::function<void(ResolveFakeModel&)> arrange;
        std::optional<std::string> name;
        std::string text;
        bool notReady = false;
    };
    const std::vector<Case> cases = {
        {"empty list", [](ResolveFakeModel&) {}, std::nullopt, "No device is connected."},
        {"empty list, named", [](ResolveFakeModel&) {}, std::string("iPhone"), "No device is connected."},
        {"no match", [&](ResolveFakeModel& m) { m.records = {shutDown}; }, std::string("Pixel 9"),
         "No device matches \"Pixel 9\"."},
        {"nothing may be default", [&](ResolveFakeModel& m) { m.records = {shutDown}; }, std::nullopt,
         "No device is connected. Ask the user to plug in an iPhone, iPad or Android phone, or name a simulator or "
         "emulator to start it (device=\"iPhone 17\") or call start_simulator."},
        {"selected simulator shut down",
         [&](ResolveFakeModel& m) {
             m.records = {shutDown};
             m.selected = resolvePhoneUdid;
         },
         std::nullopt,
         "iPhone 17 is a simulator that's shut down. Name it (device=\"iPhone 17\") or call start_simulator to start "
         "it, or name another device."},
        {"shut down for idleness",
         [&](ResolveFakeModel& m) {
             m.records = {shutDown};
             m.selected = resolvePhoneUdid;
             m.idleNotes[resolvePhoneUdid] = "Tolvane shut it down after 30 minutes unused.";
         },
         std::nullopt,
         "iPhone 17 is a simulator that's shut down. Tolvane shut it down after 30 minutes unused. Name it "
         "(device=\"iPhone 17\") or call start_simulator to start it, or name another device."},
        {"start left it down",
         [&](ResolveFakeModel& m) {
             m.records = {shutDown};
             m.onStart = [](const std::string&) {};
         },
         std::string("iPhone 17"), "iPhone 17 didn't finish starting. Try again in a moment."},
        {"old OS, also stopped",
         [&](ResolveFakeModel& m) {
             m.records = {oldPhone};
             m.stopped = {oldPhone.udid.text()};
         },
         std::nullopt,
         DeviceResolution::notReadyText(*oldPhone.issue(false), oldPhone), true},
        {"mirror stopped",
         [&](ResolveFakeModel& m) {
             m.records = {bootedPhoneRecord(resolvePhoneUdid, "iPhone 17")};
             m.stopped = {resolvePhoneUdid};
         },
         std::string("iPhone 17"),
         "Mirroring iPhone 17 is stopped in Tolvane. If you stopped it, or the user asks you to, start_mirroring "
         "starts it again; otherwise ask the user first (they may have stopped it on purpose)."},
        {"no session",
         [&](ResolveFakeModel& m) {
             m.records = {bootedPhoneRecord(resolvePhoneUdid, "iPhone 17")};
             m.sessionFor = [](const DeviceRecord&) { return false; };
         },
         std::nullopt, "Cannot start a mirror for iPhone 17. The device must be connected."},
        {"never ready",
         [&](ResolveFakeModel& m) {
             m.records = {bootedPhoneRecord(resolvePhoneUdid, "iPhone 17")};
             m.sessionAt = [](int) {
                 return DeviceResolution::SessionState{resolveStatus(EngineStatus::Phase::connecting, false), false};
             };
         },
         std::nullopt, "iPhone 17 isn't ready: Connecting to the device", true},
        // Its connection closed: the simulator may or may not still run.
        {"session failed",
         [&](ResolveFakeModel& m) {
             m.records = {bootedPhoneRecord(resolvePhoneUdid, "iPhone 17")};
             m.sessionAt = [](int) {
                 return DeviceResolution::SessionState{
                     EngineStatus(EngineStatus::Phase::failed, "The connection to the simulator closed", false, "", ""),
                     false};
             };
         },
         std::nullopt,
         "iPhone 17 isn't ready: The connection to the simulator closed. Call list_devices to see its state: if it "
         "shut down, call start_simulator (simulator=\"iPhone 17\") to start it again; if it still runs, Tolvane "
         "connects to it again, so try again in about 10 seconds.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model = ResolveFakeModel();
        c.arrange(model);
        EXPECT_EQ(refusal(c.name, c.notReady), c.text);
    }
    EXPECT_NE(DeviceResolution::notReadyText(*oldPhone.issue(false), oldPhone).find("Ask the user to do this, then retry."),
              std::string::npos);
}

TEST_F(AppAgentHostResolveFixture, NamedShutDownSimulatorIsStartedOnceAndAStartUnderWayIsAwaited) {
    model.records = {phoneSimulatorRecord(resolvePhoneUdid, "iPhone 17", SimulatorState::shutdown)};
    auto record = resolve(std::string("iPhone 17"));
    EXPECT_TRUE(record.isConnected());
    EXPECT_EQ(model.started, std::vector<std::string>{resolvePhoneUdid});
    EXPECT_EQ(model.opened, std::vector<std::string>{resolvePhoneUdid});

    // Someone else's start: the call polls until the registry lists the
    // simulator as running, waits for its boot and starts nothing itself.
    model = ResolveFakeModel();
    model.records = {phoneSimulatorRecord(resolvePhoneUdid, "iPhone 17", SimulatorState::shutdown)};
    model.starting = {resolvePhoneUdid};
    model.bootsAtRead = 4;
    auto spent = waited([&] { EXPECT_TRUE(DeviceResolution::resolve(model, std::string("iPhone 17"), *clock).isConnected()); });
    EXPECT_TRUE(model.started.empty());
    EXPECT_EQ(model.waitedForBoot, std::vector<std::string>{resolvePhoneUdid});
    EXPECT_EQ(spent, std::chrono::milliseconds(200));
}

TEST_F(AppAgentHostResolveFixture, AShutdownUnderWayIsWaitedForThenTheSimulatorStartsAgain) {
    model.records = {bootedPhoneRecord(resolvePhoneUdid, "iPhone 17")};
    model.stoppingFor = 5;
    auto spent = waited([&] { EXPECT_TRUE(DeviceResolution::resolve(model, std::string("iPhone 17"), *clock).isConnected()); });
    EXPECT_EQ(spent, std::chrono::milliseconds(500));
    EXPECT_EQ(model.started, std::vector<std::string>{resolvePhoneUdid});
}

// The simulator's program ends while a call waits for its session to take
// input (the session, told its connection closed, waits to reconnect): the
// call doesn't wait out its 15 s to say "Idle". Named, the simulator is
// started again and the call goes on in the new run; unnamed, it is told
// as shut down; gone once more in the new run, as shut down.
TEST_F(AppAgentHostResolveFixture, ASimulatorThatShutsDownWhileTheCallWaitsIsResolvedAgain) {
    const auto endsAtTest = [&](int at, std::function<bool(int)> readyAfter) {
        model = ResolveFakeModel();
        model.records = {bootedPhoneRecord(resolvePhoneUdid, "iPhone 17")};
        model.sessionAt = [this, at, readyAfter](int test) -> std::optional<DeviceResolution::SessionState> {
            if (test == at) model.setState(resolvePhoneUdid, SimulatorState::shutdown);
            const bool ready = readyAfter(test);
            return DeviceResolution::SessionState{
                resolveStatus(ready ? EngineStatus::Phase::streaming : EngineStatus::Phase::idle, ready), ready};
        };
    };
    endsAtTest(2, [](int test) { return test > 2; });
    std::chrono::milliseconds spent{};
    spent = waited([&] { EXPECT_TRUE(DeviceResolution::resolve(model, std::string("iPhone 17"), *clock).isConnected()); });
    EXPECT_EQ(model.started, std::vector<std::string>{resolvePhoneUdid});
    EXPECT_EQ(model.opened, (std::vector<std::string>{resolvePhoneUdid, resolvePhoneUdid}));
    EXPECT_EQ(spent, std::chrono::milliseconds(200));

    endsAtTest(2, [](int) { return false; });
    model.selected = resolvePhoneUdid;
    EXPECT_EQ(refusal(std::nullopt), "iPhone 17 is a simulator that's shut down. Name it (device=\"iPhone 17\") or "
                                     "call start_simulator to start it, or name another device.");
    EXPECT_TRUE(model.started.empty());

    // Down again in the run it was started for.
    endsAtTest(2, [](int) { return false; });
    model.onStart = [&](const std::string& udid) {
        model.setState(udid, SimulatorState::booted);
        model.sessionAt = [&](int) -> std::optional<DeviceResolution::SessionState> {
            model.setState(resolvePhoneUdid, SimulatorState::shutdown);
            return DeviceResolution::SessionState{resolveStatus(EngineStatus::Phase::idle, false), false};
        };
    };
    EXPECT_EQ(refusal(std::string("iPhone 17"), true),
              "iPhone 17 isn't ready: The simulator shut down. Call start_simulator (simulator=\"iPhone 17\") to "
              "start it again, then try again.");
    EXPECT_EQ(model.started, std::vector<std::string>{resolvePhoneUdid});
}

// A viewer's resolution refuses a named simulator that is down, also one
// that a shutdown under way takes down, and starts nothing.
TEST_F(AppAgentHostResolveFixture, AViewerNeverStartsAShutDownSimulator) {
    const auto refusedFor = [&](int stoppingFor, SimulatorState state) {
        model = ResolveFakeModel();
        model.records = {phoneSimulatorRecord(resolvePhoneUdid, "iPhone 17", state)};
        model.stoppingFor = stoppingFor;
        ManualClockRunner runner(clock);
        try {
            DeviceResolution::resolve(model, resolvePhoneUdid, *clock, DeviceResolution::ShutDownDevice::refuse);
        } catch (const TolvaneError& error) {
            EXPECT_TRUE(model.started.empty());
            EXPECT_TRUE(model.opened.empty());
            return error.message();
        }
        ADD_FAILURE() << "resolved";
        return std::string();
    };
    const std::string text = "iPhone 17 is a simulator that's shut down. Name it (device=\"iPhone 17\") or call "
                             "start_simulator to start it, or name another device.";
    EXPECT_EQ(refusedFor(0, SimulatorState::shutdown), text);
    EXPECT_EQ(refusedFor(5, SimulatorState::booted), text);

    // One that runs is mirrored as for an agent.
    model = ResolveFakeModel();
    model.records = {bootedPhoneRecord(resolvePhoneUdid, "iPhone 17")};
    ManualClockRunner runner(clock);
    EXPECT_TRUE(DeviceResolution::resolve(model, resolvePhoneUdid, *clock, DeviceResolution::ShutDownDevice::refuse)
                    .isConnected());
    EXPECT_EQ(model.opened, std::vector<std::string>{resolvePhoneUdid});
}

TEST_F(AppAgentHostResolveFixture, TheInputWaitEndsEarlyForABusyDeviceAndRunsFullForOtherIssues) {
    // A busy iPhone, a locked one (its session stops for the lock, and the
    // unlock watcher's restart would show only a new session's "Idle"), and
    // an Android phone that refuses input until the user allows it: none
    // of these would change in 15 s.
    AndroidPhone android("ANDROID-SERIAL", {{true, "ANDROID-SERIAL", AndroidPhone::State::online}});
    android.deviceName = "Pixel";
    android.androidVersion = "15";
    struct Case {
        DeviceRecord record;
        DeviceIssue issue;
    };
    for (const auto& c : {Case{bootedPhoneRecord(resolvePhoneUdid, "iPhone 17"),
                               DeviceIssue::busy(DeviceIssue::Activity::call, "On a call")},
                          Case{readyUSBPhone("00008110-0011223344556677", "Lab iPhone"), DeviceIssue(DeviceIssue::Case::locked)},
                          Case{DeviceRecord(android), DeviceIssue(DeviceIssue::Case::androidInputBlocked)}}) {
        SCOPED_TRACE(c.record.name);
        model = ResolveFakeModel();
        model.records = {c.record};
        // Shown once; a new session (an unlock watcher's restart) connects after it.
        model.sessionAt = [&](int test) {
            return DeviceResolution::SessionState{
                test != 3 ? resolveStatus(EngineStatus::Phase::connecting, false)
                          : resolveStatus(EngineStatus::Phase::needsAttention, false, c.issue),
                false};
        };
        std::string text;
        const auto spent = waited([&] {
            try {
                DeviceResolution::resolve(model, std::nullopt, *clock);
            } catch (const TolvaneError& error) {
                text = error.message();
            }
        });
        EXPECT_EQ(text, DeviceResolution::notReadyText(c.issue, c.record));
        EXPECT_EQ(model.sessionReads, 4);
        EXPECT_EQ(spent, std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(DeviceResolution::notReadyText(DeviceIssue(DeviceIssue::Case::locked), readyUSBPhone("00008110-0011223344556677", "Lab iPhone"))
                    .starts_with("Lab iPhone isn't ready (Locked). Unlock "));
    EXPECT_NE(DeviceResolution::notReadyText(DeviceIssue::busy(DeviceIssue::Activity::call, "On a call"),
                                             bootedPhoneRecord(resolvePhoneUdid, "iPhone 17"))
                  .find("Tolvane continues on its own once it's done."),
              std::string::npos);
    const auto record = bootedPhoneRecord(resolvePhoneUdid, "iPhone 17");

    // Not trusted: tested for the whole 15 s, then refused with its text.
    model = ResolveFakeModel();
    model.records = {record};
    model.sessionAt = [](int) {
        return DeviceResolution::SessionState{
            resolveStatus(EngineStatus::Phase::needsAttention, false, DeviceIssue(DeviceIssue::Case::notTrusted)),
            false};
    };
    auto spent = waited([&] { EXPECT_THROW(DeviceResolution::resolve(model, std::nullopt, *clock), TolvaneError); });
    EXPECT_EQ(model.sessionReads, 150);
    EXPECT_EQ(spent, std::chrono::milliseconds(14900));

    // Input ready but no picture size yet: the wait runs out and the call succeeds.
    model = ResolveFakeModel();
    model.records = {record};
    model.sessionAt = [](int) {
        return DeviceResolution::SessionState{resolveStatus(EngineStatus::Phase::streaming, true), false};
    };
    waited([&] {
        EXPECT_EQ(DeviceResolution::resolve(model, std::nullopt, *clock).udid.text(), resolvePhoneUdid);
    });
    EXPECT_EQ(model.sessionReads, 150);
}

// The session a call opens (or one an idle release's end opens for it)
// finds the phone locked as it connects: the model stops that session for
// the lock and the record says Locked. The call says so at that test, not
// after the rest of 15 s with no session to look at. A session that is
// gone while the record tells of nothing is waited for as before.
TEST_F(AppAgentHostResolveFixture, ALockTheSessionMeetsIsToldAtTheTestThatFindsIt) {
    const auto phone = readyUSBPhone("00008110-0011223344556677", "Lab iPhone");
    model.records = {phone};
    model.sessionAt = [&](int test) -> std::optional<DeviceResolution::SessionState> {
        if (test < 2) return DeviceResolution::SessionState{resolveStatus(EngineStatus::Phase::connecting, false), false};
        model.records.front().probe->locked = true;
        return std::nullopt;
    };
    std::optional<TolvaneError> refused;
    auto spent = waited([&] {
        try {
            DeviceResolution::resolve(model, std::nullopt, *clock);
        } catch (const TolvaneError& error) {
            refused = error;
        }
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), DeviceResolution::notReadyText(DeviceIssue(DeviceIssue::Case::locked), phone));
    EXPECT_TRUE(refused->message().starts_with("Lab iPhone isn't ready (Locked). Unlock Lab iPhone. "));
    EXPECT_EQ(refused->code(), ToolErrorCode::deviceNotReady);
    EXPECT_EQ(model.sessionReads, 3);
    EXPECT_EQ(spent, std::chrono::milliseconds(200));

    model = ResolveFakeModel();
    model.records = {phone};
    model.sessionAt = [](int) -> std::optional<DeviceResolution::SessionState> { return std::nullopt; };
    std::string text;
    spent = waited([&] {
        try {
            DeviceResolution::resolve(model, std::nullopt, *clock);
        } catch (const TolvaneError& error) {
            text = error.message();
        }
    });
    EXPECT_EQ(text, "Lab iPhone isn't ready: its mirror didn't start within 15 seconds. Try again in a few seconds.");
    EXPECT_EQ(model.sessionReads, 150);
    EXPECT_EQ(spent, std::chrono::milliseconds(14900));
}

// An emulator that runs while adb can't reach it: what the record says is
// told at once, nothing is started and no session is opened; one whose
// session never left "Idle" during an adb outage says that nothing started
// and why, not the word.
TEST_F(AppAgentHostResolveFixture, AnEmulatorAdbCannotReachIsRefusedAtOnceSayingWhy) {
    AndroidEmulator emulator("Pixel_9", std::string("Pixel 9"), std::string("pixel_9"), 35, std::nullopt, 1080, 2400,
                             420, std::nullopt, AndroidEmulator::State::booting, std::nullopt);
    emulator.notInADB = "no adb server answers on 127.0.0.1:5037";
    model.records = {DeviceRecord(emulator)};
    std::optional<TolvaneError> refused;
    auto spent = waited([&] {
        try {
            DeviceResolution::resolve(model, std::string("Pixel 9"), *clock);
        } catch (const TolvaneError& error) {
            refused = error;
        }
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), DeviceResolution::notReadyText(*model.records.front().issue(false),
                                                                 model.records.front()));
    EXPECT_NE(refused->message().find("It's running, but no adb server answers on 127.0.0.1:5037."),
              std::string::npos)
        << refused->message();
    EXPECT_EQ(refused->code(), ToolErrorCode::deviceNotReady);
    EXPECT_EQ(spent, std::chrono::milliseconds(0));
    EXPECT_TRUE(model.started.empty());
    EXPECT_TRUE(model.opened.empty());

    struct OutageModel : ResolveFakeModel {
        std::optional<std::string> adbStoppedNote() override {
            return std::string("The adb server on 127.0.0.1:5037 stopped. Try again in a few seconds.");
        }
    } outage;
    emulator.notInADB.reset();
    emulator.state = AndroidEmulator::State::booted;
    emulator.serial = "emulator-5554";
    outage.records = {DeviceRecord(emulator)};
    outage.sessionAt = [](int) {
        return DeviceResolution::SessionState{EngineStatus::idle(), false};
    };
    std::string text;
    waited([&] {
        try {
            DeviceResolution::resolve(outage, std::nullopt, *clock);
        } catch (const TolvaneError& error) {
            text = error.message();
        }
    });
    EXPECT_EQ(text,
              "Pixel 9 isn't ready: its mirror didn't start within 15 seconds. The adb server on 127.0.0.1:5037 "
              "stopped. Try again in a few seconds.");
}

TEST_F(AppAgentHostResolveFixture, AnUnidentifiedDeviceIsWaitedForTenSeconds) {
    model.records = {resolveUsbPhone("Lab iPhone", "27.0")};
    ASSERT_FALSE(model.records.front().isKnown());
    std::string text;
    auto spent = waited([&] {
        try {
            DeviceResolution::resolve(model, std::nullopt, *clock);
        } catch (const TolvaneError& error) {
            text = error.message();
        }
    });
    EXPECT_EQ(text, "Lab iPhone is still connecting. Try again in a few seconds.");
    EXPECT_EQ(spent, std::chrono::seconds(10));
    EXPECT_TRUE(model.opened.empty());
}

// An Android phone whose mirror ended as its program was killed, listed by
// adb again with nothing wrong: the call starts its session anew, once, and
// resolves once the new one takes input; a new one that ends too is told by
// its own end. A phone still offline, or an iPhone, keeps its old session
// and its answer.
TEST_F(AppAgentHostResolveFixture, AnAndroidPhoneListedAgainAfterItsMirrorEndedIsMirroredAnew) {
    AndroidPhone android("ANDROID-SERIAL", {{true, "ANDROID-SERIAL", AndroidPhone::State::online}});
    android.deviceName = "Pixel 9";
    android.androidVersion = "15";
    const DeviceRecord phone(android);
    AndroidPhone away = android;
    away.links.front().state = AndroidPhone::State::offline;
    const auto ended = [](const std::string& why) {
        return DeviceResolution::SessionState{EngineStatus(EngineStatus::Phase::failed, why, false, "", "", std::nullopt),
                                              false};
    };
    const auto live = DeviceResolution::SessionState{resolveStatus(EngineStatus::Phase::streaming, true), true};
    const std::string closed = "The mirror's control channel closed";
    struct Case {
        const char* what;
        DeviceRecord record;
        // The session by test, from the first test of the call or of a restart.
        std::function<std::optional<DeviceResolution::SessionState>(int, std::size_t restarts)> session;
        std::size_t restarts;
        std::string refusal;  // empty: resolved
    };
    const std::vector<Case> cases{
        {"back", phone,
         [&](int test, std::size_t restarts) {
             if (!restarts) return ended(closed);
             return test > 1 ? live : DeviceResolution::SessionState{resolveStatus(EngineStatus::Phase::connecting, false), false};
         },
         1, ""},
        {"back, its new mirror ending too", phone,
         [&](int, std::size_t restarts) { return ended(restarts ? "The mirror's server quit" : closed); }, 1,
         "Pixel 9 isn't ready: The mirror's server quit"},
        {"offline", DeviceRecord(away), [&](int, std::size_t) { return ended(closed); }, 0, ""},
        {"an iPhone", readyUSBPhone("00008110-0011223344556677", "Lab iPhone"),
         [&](int, std::size_t) { return ended(closed); }, 0, "Lab iPhone isn't ready: " + closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model = ResolveFakeModel();
        model.records = {c.record};
        model.sessionAt = [&](int test) { return c.session(test, model.restarted.size()); };
        std::string text;
        waited([&] {
            try {
                EXPECT_EQ(DeviceResolution::resolve(model, c.record.name, *clock).udid.text(),
                          c.record.udid.text());
            } catch (const TolvaneError& error) {
                text = error.message();
            }
        });
        EXPECT_EQ(model.restarted.size(), c.restarts);
        if (c.record.issue(false))
            EXPECT_EQ(text, DeviceResolution::notReadyText(*c.record.issue(false), c.record));
        else
            EXPECT_EQ(text, c.refusal);
    }
}
