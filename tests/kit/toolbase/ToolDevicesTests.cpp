/*
 * Checks how a tool call arrives at its device: by the name it gives, else the agent's session
 * device, else the host's selected device, else the first listed one fit to be a default. The fake
 * host holds the lists, selection and issues the look-ups read, and the tests rewrite them between
 * calls. The agent remembers its session device from call to call, while each call notes the
 * device it used. Refusals are compared word for word, with their code and whether input was sent.
 * The last two tests run look-ups on a task under a manual clock, because those calls wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Deadlines.h"
#include "TestSupport.h"
#include "ScopedManualClock.h"
#include "android/AndroidList.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "support/FakeAgentHost.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolDevices.h"

using namespace tolvane;
namespace tt = tolvane::TolvaneTools;
using tolvane::testing::FakeAgentHost;
using tolvane::testing::ScriptedEngine;

namespace {

// The defaults describe an iPhone simulator on iOS 27.0, so a caller spells out just what differs
// from that.
SimulatorInfo simulatorInfo(std::string udid, std::string name, SimulatorState state,
                            std::optional<std::string> family = "iPhone",
                            std::string runtime = "com.apple.CoreSimulator.SimRuntime.iOS-27-0",
                            std::optional<std::string> os = "27.0") {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(std::move(udid));
    info.name = std::move(name);
    info.state = state;
    info.runtimeIdentifier = std::move(runtime);
    info.productFamily = std::move(family);
    info.osVersion = std::move(os);
    return info;
}

// Booted unless a test says otherwise, because a simulator in another state can't be picked as the
// default device and is refused as a session device.
DeviceRecord simulator(std::string udid, std::string name, SimulatorState state = SimulatorState::booted) {
    return DeviceRecord(simulatorInfo(std::move(udid), std::move(name), state));
}


// A real device on USB unless told otherwise.
DeviceRecord phone(std::string udid, std::string name, std::optional<std::int64_t> usb = 3) {
    DeviceRecord record(std::move(udid), std::move(name));
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    // An empty value leaves the device listed but off USB. The default look-up still accepts such
    // a device, and the text about trusting the computer changes for it.
    record.usbDeviceID = usb;
    return record;
}

// Counts the calls that get its element tree going; its screen size is set
// by the test, or fails.
class CountingEngine : public ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    // Compared with exact counts below, so an extra call to get the tree going is noticed as well
    // as a missing one.
    std::atomic<int> prepared{0};
    // A function rather than a plain value, so that a test can also have the size throw or come
    // out as something that isn't a number.
    std::function<Size()> size = [] { return Size{390, 844}; };

    void prepareAccessibility() override { ++prepared; }
    Size screenSize() override { return size(); }
};

// Keeps what an error said after the exception itself is gone. The two waiting tests at the end
// also use it for success: text then holds the UDID the call went on with, and code stays empty.
struct Refusal {
    std::string text;
    std::optional<ToolErrorCode> code;
    std::optional<bool> inputSent;
};

// Runs the body and returns the error it throws. If nothing is thrown, the test is marked as
// failed and a blank refusal comes back, so the comparisons after it still run. Exceptions of
// other types aren't caught here and end the test.
template <class F>
Refusal refusalOf(F&& body) {
    try {
        body();
    } catch (const TolvaneError& e) {
        // Holds each refusal that passes through here to one wording, whichever of the two
        // accessors is used to read it.
        EXPECT_EQ(e.message(), e.localizedMessage());
        return {e.message(), e.code(), e.inputSent()};
    }
    ADD_FAILURE() << "nothing was refused";
    return {};
}

// The whole refusal for an empty list or a list without a usable default. While adb is away
// another sentence is added at its end, as a later test shows.
const std::string noDevices =
    "No devices connected. Plug in an iPhone/iPad (and trust this computer) or an Android phone (with USB debugging on), "
    "or start a simulator or Android emulator.";

// The framework builds a new fixture for each test, so lists, engines and the session device don't
// carry over from one test to the next. Within a test they do, which is why many loops below start
// by replacing the agent.
class ToolDevices : public ::testing::Test {
protected:
    FakeAgentHost host;
    std::shared_ptr<MCPAgent> agent = std::make_shared<MCPAgent>();
    // The latest call, kept after it has ended so that a test can ask what it noted. Null until
    // inCall has run once.
    std::shared_ptr<MCPCall> call;

    // Runs body as a fresh call of the agent.
    template <class F>
    decltype(auto) inCall(F&& body) {
        // A new call each time, so a device noted by an earlier call can't be taken for one noted
        // by this call.
        call = std::make_shared<MCPCall>(std::nullopt, false);
        return MCPAgent::withCurrent(agent, [&]() -> decltype(auto) { return MCPCall::withCurrent(call, body); });
    }
    // Empty both when no call has been made and when the latest call noted no device.
    std::optional<std::string> used() const { return call && call->device() ? std::optional(call->device()->udid) : std::nullopt; }
    // Makes the device drivable by giving the host an engine under its UDID. An engine stored
    // there before is replaced, and the returned pointer lets a test count calls or change the
    // screen size.
    std::shared_ptr<CountingEngine> runEngine(const DeviceRecord& record) {
        auto engine = std::make_shared<CountingEngine>(record);
        host.engines[record.udid.text()] = engine;
        return engine;
    }
};

}  // namespace

TEST_F(ToolDevices, AnEmptyArgumentIsNoArgument) {
    host.records = {phone("PHONE", "Desk iPhone"), simulator("SIM", "iPhone 17")};
    // The selected device is the second one listed, so an answer of SIM can't come from simply
    // taking the first.
    host.selected = "SIM";
    runEngine(host.records[1]);
    for (auto argument : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(argument ? "empty" : "none");
        // Using SIM makes it the agent's session device. With the same agent, the second pass
        // would find a session device where it expects none.
        agent = std::make_shared<MCPAgent>();
        inCall([&] {
            EXPECT_FALSE(tt::unlistedDeviceError(argument, host).has_value());
            // Has to come before the look-up on the next line, which records SIM as the session
            // device; from then on this would answer "SIM".
            EXPECT_EQ(tt::sessionDevice(argument, host), std::nullopt);
            EXPECT_EQ(tt::device(argument, false, host).udid.text(), "SIM");
            // The host is asked with no argument: given "" it would find nothing.
            EXPECT_EQ(tt::deviceAndEngine(argument, host).first.udid.text(), "SIM");
        });
    }
}

TEST_F(ToolDevices, ANamedArgumentIsResolvedAsGivenEvenWithASessionDevice) {
    host.records = {phone("PHONE", "Desk iPhone")};
    agent->setDeviceUDID("PHONE");
    // The name is passed on without being looked up, although PHONE is the session device. Whether
    // it fits anything is decided by the look-up, which refuses it below instead of falling back
    // to PHONE.
    inCall([&] { EXPECT_EQ(tt::sessionDevice("no such device", host), "no such device"); });
    EXPECT_EQ(refusalOf([&] { inCall([&] { tt::device("no such device", false, host); }); }).text,
              "No device matches \"no such device\". Call list_devices.");
}

TEST_F(ToolDevices, NamedDevicesOutsideTheListAreRefusedWithTheirOwnSentence) {
    host.records = {phone("PHONE", "Desk iPhone"), simulator("SIM", "iPhone 17")};
    // Same names as listed devices: the listed ones win.
    host.removed = {phone("OLD-PHONE", "Desk iPhone"), phone("IPAD", "Old iPad")};
    // These exist on the computer but aren't in the list. The system name in a refusal follows the
    // runtime identifier, which is why VISION reads as visionOS although it has no product family,
    // and a missing version is shown as "?", as for TABLET.
    host.simulators.simulators = {
        simulatorInfo("SIM-COPY", "iPhone 17", SimulatorState::shutdown),
        simulatorInfo("WATCH", "Watch Ultra", SimulatorState::shutdown, "Apple Watch",
                      "com.apple.CoreSimulator.SimRuntime.watchOS-11-0", "11.0"),
        simulatorInfo("TABLET", "iPad Pro", SimulatorState::shutdown, "iPad",
                      "com.apple.CoreSimulator.SimRuntime.iOS-27-0", std::nullopt),
        simulatorInfo("VISION", "Vision Pro", SimulatorState::booted, std::nullopt,
                      "com.apple.CoreSimulator.SimRuntime.xrOS-2-0", "2.0"),
        simulatorInfo("MAC", "Mac Thing", SimulatorState::shutdown, "Mac"),
        simulatorInfo("LAB", "Lab’s Phone", SimulatorState::shutdown),
    };
    host.android.emulators = {tolvane::testing::testEmulator("Pixel_9_API_36", "Pixel 9", AndroidEmulator::State::shutdown)};

    // The sentence uses the device's own name and not the words asked with: "old ipad" and "IPAD"
    // both lead to "Old iPad".
    auto removed = [](std::string name) {
        return "The user removed " + name +
               " from Tolvane's list, so agents can't use it. Use another device (list_devices), or ask the user to "
               "add it back (the + button \u203A Removed Devices).";
    };
    // Tells the agent to start the simulator by its UDID, which stays clear even when a listed
    // simulator has the same name.
    auto unlistedSimulator = [](std::string line, std::string udid) {
        return line + " is a simulator that isn't in Tolvane's list yet. Call start_simulator (simulator=\"" + udid +
               "\") to start it, then use it.";
    };
    // Asking by the display name or by the AVD name gives this same sentence, and the call it
    // suggests uses the AVD name.
    const std::string unlistedEmulator =
        "Pixel 9 (AVD Pixel_9_API_36) is an Android emulator that isn't in Tolvane's list. Call start_simulator "
        "(simulator=\"Pixel_9_API_36\") to start it, then use it.";
    struct Row {
        const char* name;
        // Empty when the check has nothing to say about the name. The ordinary look-up then
        // decides, and may still refuse it.
        std::optional<std::string> refusal;
    } rows[] = {
        {"Desk iPhone", std::nullopt},  // a removed device has the name too
        {"OLD-PHONE", removed("Desk iPhone")},
        {"iPhone 17", std::nullopt},    // a hidden simulator has the name too
        {"old ipad", removed("Old iPad")},
        {"IPAD", removed("Old iPad")},
        {"watch ultra", unlistedSimulator("Watch Ultra (watchOS 11.0, udid WATCH)", "WATCH")},
        {"iPad Pro", unlistedSimulator("iPad Pro (iOS ?, udid TABLET)", "TABLET")},
        {"Vision Pro", unlistedSimulator("Vision Pro (visionOS 2.0, udid VISION)", "VISION")},
        {"labs phone", unlistedSimulator("Lab’s Phone (iOS 27.0, udid LAB)", "LAB")},
        {"WATCH", std::nullopt},      // simulators outside the list are matched by name only
        {"Mac Thing", std::nullopt},  // can't be mirrored
        {"Pixel 9", unlistedEmulator},
        {"pixel_9_api_36", unlistedEmulator},
        {"Nothing Like It", std::nullopt},
    };
    // Matching ignores case and apostrophes, so "labs phone" finds "Lab’s Phone". Listed devices
    // are tried first, then removed ones, then simulators and emulators outside the list.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto error = inCall([&] { return tt::unlistedDeviceError(row.name, host); });
        ASSERT_EQ(error.has_value(), row.refusal.has_value());
        // Rows without a refusal are done here: the lines below read the error's contents.
        if (!error) continue;
        EXPECT_EQ(error->message(), *row.refusal);
        EXPECT_EQ(error->code(), ToolErrorCode::deviceNotReady);
        EXPECT_EQ(error->inputSent(), false);
        // Both look-ups throw it before anything else happens.
        EXPECT_EQ(refusalOf([&] { inCall([&] { tt::device(row.name, true, host); }); }).text, *row.refusal);
        // The host has an engine for none of these devices, but the refusal is still about the
        // list, so this check comes before the search for an engine.
        EXPECT_EQ(refusalOf([&] { inCall([&] { tt::deviceAndEngine(row.name, host); }); }).text, *row.refusal);
        // A refused call must leave no mark. Had the agent noted the device, its later calls
        // without a name would go to one it can't use.
        EXPECT_EQ(used(), std::nullopt);
        EXPECT_EQ(agent->deviceUDID(), std::nullopt);
    }
}

TEST_F(ToolDevices, AmbiguousNamesAreLeftToTheLookUp) {
    // One name has a curly apostrophe and the other a straight one. Both are dropped in matching,
    // so "labs iphone" fits the two devices equally well.
    host.records = {phone("A", "Lab’s iPhone"), phone("B", "Lab's iPhone")};
    host.removed = {phone("R", "Labs iPhone")};
    host.simulators.simulators = {simulatorInfo("S", "labs iphone", SimulatorState::shutdown)};
    // A removed device and an unlisted simulator fit the name too, but two listed matches already
    // settle that the name belongs to the list. Choosing between them is left to the look-up,
    // which names both.
    inCall([&] { EXPECT_FALSE(tt::unlistedDeviceError("labs iphone", host).has_value()); });
    auto refused = refusalOf([&] { inCall([&] { tt::device("labs iphone", false, host); }); });
    EXPECT_EQ(refused.text,
              "\"labs iphone\" could be Lab’s iPhone (udid A) or Lab's iPhone (udid B). "
              "Name one by its full name, or by what's in brackets.");
    EXPECT_EQ(refused.code, std::nullopt);  // the look-up's own error, unchanged

    // An ambiguity among removed devices is passed over for the next rule.
    host.removed = {phone("R1", "Lab’s iPad"), phone("R2", "Lab's iPad")};
    // Now no listed device fits, two removed ones do, and exactly one simulator does. As neither
    // removed device can be singled out, the check moves on and the simulator is the one reported.
    host.simulators.simulators = {simulatorInfo("S", "Labs iPad", SimulatorState::shutdown, "iPad")};
    auto error = inCall([&] { return tt::unlistedDeviceError("labs ipad", host); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(),
              "Labs iPad (iOS 27.0, udid S) is a simulator that isn't in Tolvane's list yet. Call start_simulator "
              "(simulator=\"S\") to start it, then use it.");
}

TEST_F(ToolDevices, ASessionSimulatorOrEmulatorThatIsNotRunningIsRefusedAndKept) {
    auto emulator = [](AndroidEmulator::State state) {
        return DeviceRecord(tolvane::testing::testEmulator("Pixel_9_API_36", "Pixel 9", state));
    };
    // The note about idling goes between the two sentences and brings its own leading space, so
    // without a note the text closes up with no gap.
    auto simulatorText = [](const char* state, std::string note = "") {
        return std::string("The simulator this session was using, iPhone 17, is ") + state + "." + note +
               " Call start_simulator (simulator=\"iPhone 17\") to start it again, or name another device.";
    };
    struct Row {
        // The record supplies both the state and the name in the refusal. The note is stored with
        // the host under the record's UDID, apart from the record itself.
        DeviceRecord record;
        std::optional<std::string> idleNote;
        std::string refusal;
    } rows[] = {
        {simulator("SIM", "iPhone 17", SimulatorState::creating), std::nullopt, simulatorText("creating")},
        {simulator("SIM", "iPhone 17", SimulatorState::shutdown), std::nullopt, simulatorText("shut down")},
        {simulator("SIM", "iPhone 17", SimulatorState::booting), std::nullopt, simulatorText("starting")},
        {simulator("SIM", "iPhone 17", SimulatorState::shuttingDown), std::nullopt, simulatorText("shutting down")},
        {simulator("SIM", "iPhone 17", SimulatorState::shutdown), "Tolvane shut it down after 30 idle minutes.",
         simulatorText("shut down", " Tolvane shut it down after 30 idle minutes.")},
        {emulator(AndroidEmulator::State::shutdown), std::nullopt,
         "The Android emulator this session was using, Pixel 9, is shut down. Call start_simulator "
         "(simulator=\"Pixel 9\") to start it again, or name another device."},
        {emulator(AndroidEmulator::State::booting), "Idle.",
         "The Android emulator this session was using, Pixel 9, is starting. Idle. Call start_simulator "
         "(simulator=\"Pixel 9\") to start it again, or name another device."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refusal);
        // A phone that could be used is listed and selected beside the stopped device, so the
        // refusal shows that the call isn't quietly sent to another device.
        host.records = {row.record, phone("PHONE", "Desk iPhone")};
        host.selected = "PHONE";
        // Rows share UDIDs, so a note left in place could show up in a later row for the same
        // device.
        host.idleNotes.clear();
        if (row.idleNote) host.idleNotes[row.record.udid.text()] = *row.idleNote;
        agent->setDeviceUDID(row.record.udid.text());
        // The second attempt matters: if the first refusal had cleared the session device, this
        // one would succeed with PHONE.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto refused = refusalOf([&] { inCall([&] { tt::device(std::nullopt, false, host); }); });
            EXPECT_EQ(refused.text, row.refusal);
            EXPECT_EQ(refused.code, ToolErrorCode::deviceNotReady);
            EXPECT_EQ(refused.inputSent, false);
            EXPECT_EQ(agent->deviceUDID(), row.record.udid.text());  // kept: it may be started again
        }
    }

    // Running, it is the argument to resolve.
    host.records = {simulator("SIM", "iPhone 17"), phone("PHONE", "Desk iPhone")};
    agent->setDeviceUDID("SIM");
    inCall([&] { EXPECT_EQ(tt::sessionDevice(std::nullopt, host), "SIM"); });
    host.records = {emulator(AndroidEmulator::State::booted)};
    // An emulator is remembered by its AVD name, not by the name shown to the user. The empty
    // argument on the next line counts as none, so the session device answers.
    agent->setDeviceUDID("Pixel_9_API_36");
    inCall([&] { EXPECT_EQ(tt::sessionDevice("", host), "Pixel_9_API_36"); });
    // One that runs while adb can't reach it is no emulator starting: it
    // goes on to be resolved, which tells why.
    auto away = tolvane::testing::testEmulator("Pixel_9_API_36", "Pixel 9", AndroidEmulator::State::booting);
    // The state still says booting, which alone would give the "is starting" refusal tested above.
    // The reason stored here is what makes the difference.
    away.notInADB = "no adb server answers on 127.0.0.1:5037";
    host.records = {DeviceRecord(away)};
    inCall([&] { EXPECT_EQ(tt::sessionDevice(std::nullopt, host), "Pixel_9_API_36"); });
}

TEST_F(ToolDevices, AGoneSessionDeviceIsRefusedUntilTheAgentPicksAnotherOrItIsBack) {
    // Kept outside the host's list, so that a row can put it among the removed devices or leave it
    // unknown altogether.
    const auto gone = phone("GONE", "Old iPad");
    host.records = {phone("PHONE", "Desk iPhone"), simulator("SIM", "iPhone 17")};
    // The selected device is booted and has an engine, so a call that fell back to it would
    // succeed, and the missing refusal would fail the test.
    host.selected = "SIM";
    runEngine(host.records[0]);
    runEngine(host.records[1]);

    struct Row {
        std::vector<DeviceRecord> removed;
        std::string refusal;
        ToolErrorCode code;
        // True stands for a host without a window. The advice then names a command with the UDID
        // instead of a button.
        bool windowless = false;
    } rows[] = {
        {{},
         "The device this session was using (GONE) is no longer connected. Call list_devices, then select_device.",
         ToolErrorCode::deviceNotFound},
        {{gone},
         "The user removed Old iPad from Tolvane's list, so agents can't use it. Use another device (list_devices), "
         "or ask the user to add it back (the + button \u203A Removed Devices).",
         ToolErrorCode::deviceNotReady},
        // Headless there is no add menu: the way back is the command line's.
        {{gone},
         "The user removed Old iPad from Tolvane's list, so agents can't use it. Use another device (list_devices), "
         "or ask the user to add it back (tolvane-cli devices add-back GONE).",
         ToolErrorCode::deviceNotReady, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refusal);
        host.removed = row.removed;
        host.windowless = row.windowless;
        // Both ways of looking up a device must treat a lost session device alike. The list and
        // the session are set anew for each, since the steps below change them.
        for (bool withEngine : {false, true}) {
            host.records = {phone("PHONE", "Desk iPhone"), simulator("SIM", "iPhone 17")};
            agent->setDeviceUDID("GONE");
            // Gives both look-ups one shape that returns the UDID; withEngine picks between them.
            auto resolve = [&](std::optional<std::string> argument) {
                return inCall([&] {
                    return withEngine ? tt::deviceAndEngine(argument, host).first.udid.text()
                                      : tt::device(argument, false, host).udid.text();
                });
            };
            // Every call without a device is refused alike, never quietly the selected one.
            for (int attempt = 0; attempt < 3; ++attempt) {
                // Repeated three times because the refusal has to last. If it came once and then
                // cleared the session, the next attempt would land on SIM.
                auto refused = refusalOf([&] { resolve(std::nullopt); });
                EXPECT_EQ(refused.text, row.refusal) << attempt;
                EXPECT_EQ(refused.code, row.code);
                EXPECT_EQ(refused.inputSent, false);
                EXPECT_EQ(agent->deviceUDID(), "GONE");
            }
            // A call naming a device uses it without making it the session's.
            EXPECT_EQ(resolve(std::string("Desk iPhone")), "PHONE");
            EXPECT_EQ(agent->deviceUDID(), "GONE");

            // Back in the list, it is the session device again.
            host.records.push_back(gone);
            // deviceAndEngine needs an engine for the returned device, or it would refuse for that
            // reason. In the rows where Old iPad is also among the removed devices, being in the
            // list counts for more.
            runEngine(gone);
            EXPECT_EQ(resolve(std::nullopt), "GONE");

            // Gone once more, until the agent selects another.
            host.records.pop_back();
            EXPECT_EQ(refusalOf([&] { resolve(std::nullopt); }).code, row.code);
            // Stands in the test for the agent choosing another device; from here on calls without
            // a name go to SIM, and the lost device is no longer mentioned.
            agent->setDeviceUDID("SIM");
            EXPECT_EQ(resolve(std::nullopt), "SIM");
        }
    }
}

TEST_F(ToolDevices, WithoutANameTheSelectedThenTheFirstDefaultableDeviceIsUsed) {
    // A simulator that is shut down can't be picked as the default, but it is used when the user
    // has selected it, as the first row shows.
    auto offSimulator = simulator("OFF", "iPhone 16", SimulatorState::shutdown);
    // A starting emulator is listed but passed over as a default, just like the simulator that is
    // shut down.
    auto bootingEmulator = DeviceRecord(tolvane::testing::testEmulator("EMU", "Pixel 9", AndroidEmulator::State::booting));
    auto awayPhone = phone("AWAY", "Away iPhone", std::nullopt);  // not on USB: still the default's pick
    // A row with a UDID expects that device, and a row without one expects the refusal. The name
    // is what the call asks for, while selected is the host's own choice.
    struct Row {
        const char* what;
        std::vector<DeviceRecord> records;
        std::optional<std::string> selected;
        std::optional<std::string> name;
        std::optional<std::string> udid;  // none: refused with `refusal`
        std::string refusal;
    } rows[] = {
        {"selected and listed", {phone("A", "A"), offSimulator}, "OFF", std::nullopt, "OFF", ""},
        {"selected but gone", {offSimulator, bootingEmulator, phone("A", "A"), phone("B", "B")}, "ZZZ", std::nullopt,
         "A", ""},
        {"no selection", {offSimulator, awayPhone}, std::nullopt, std::nullopt, "AWAY", ""},
        {"none can be the default", {offSimulator, bootingEmulator}, std::nullopt, std::nullopt, std::nullopt,
         noDevices},
        {"nothing listed", {}, "A", std::nullopt, std::nullopt, noDevices},
        {"a name and nothing listed", {}, std::nullopt, "Desk iPhone", std::nullopt, noDevices},
        {"a name that fits nothing", {phone("A", "A")}, std::nullopt, "Desk iPhone", std::nullopt,
         "No device matches \"Desk iPhone\". Call list_devices."},
    };
    // In the second row the selection ZZZ isn't listed, so the list is searched from the start:
    // the stopped simulator and the starting emulator are skipped, and phone A is taken before B.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        host.records = row.records;
        host.selected = row.selected;
        // The device a row resolves to becomes the agent's session device, and with the same agent
        // it would answer for the next row.
        agent = std::make_shared<MCPAgent>();
        if (row.udid) {
            EXPECT_EQ(inCall([&] { return tt::device(row.name, false, host).udid.text(); }), *row.udid);
            // The device found by default is noted on the call just as a named one is.
            EXPECT_EQ(used(), row.udid);
        } else {
            auto refused = refusalOf([&] { inCall([&] { tt::device(row.name, false, host); }); });
            EXPECT_EQ(refused.text, row.refusal);
            EXPECT_EQ(refused.code, ToolErrorCode::deviceNotFound);
            EXPECT_EQ(refused.inputSent, false);
        }
    }
}

TEST_F(ToolDevices, ADeviceThatDoesNotTrustThisMacIsRefusedUnlessTheToolAcceptsIt) {
    host.records = {phone("PHONE", "Lab iPhone"), phone("WIFI", "Couch iPhone", std::nullopt)};
    // Off USB but linked over the network. The advice has to differ: this device must first be
    // plugged in, while the one on USB may need its cable plugged in again.
    host.records[1].networkDeviceID = 9;
    // Issues are kept under the UDID, apart from the device record, so the record itself looks
    // like that of any other phone.
    host.issues.emplace("PHONE", DeviceIssue::Case::notTrusted);
    host.issues.emplace("WIFI", DeviceIssue::Case::notTrusted);
    struct Row {
        const char* name;
        std::string refusal;
    } rows[] = {
        {"Lab iPhone",
         "Not Trusted: Unlock Lab iPhone, tap Trust and enter its passcode. No prompt? Unplug the cable and plug it back "
         "in."},
        {"Couch iPhone", "Not Trusted: Plug Couch iPhone into this computer, unlock it, tap Trust and enter its passcode."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto refused = refusalOf([&] { inCall([&] { tt::device(row.name, false, host); }); });
        EXPECT_EQ(refused.text, row.refusal);
        EXPECT_EQ(refused.code, ToolErrorCode::deviceNotReady);
        EXPECT_EQ(refused.inputSent, false);
        // The refusal comes before the device is noted. Otherwise an untrusted phone would become
        // the session device and block the calls that follow.
        EXPECT_EQ(used(), std::nullopt);
        EXPECT_EQ(agent->deviceUDID(), std::nullopt);
    }

    // The same phone that was refused above. The second argument is how a tool says it can work
    // with a device that isn't trusted yet, and the device is then noted as usual.
    EXPECT_EQ(inCall([&] { return tt::device("Lab iPhone", true, host).udid.text(); }), "PHONE");
    EXPECT_EQ(used(), "PHONE");
    // Every other issue lets the device through.
    host.issues.clear();
    // The list is emptied first because emplace leaves an entry that is already stored under the
    // key as it is.
    host.issues.emplace("WIFI", DeviceIssue::Case::locked);
    EXPECT_EQ(inCall([&] { return tt::device("Couch iPhone", false, host).udid.text(); }), "WIFI");
}

TEST_F(ToolDevices, TheFirstDeviceAnAgentUsesStaysItsSessionDevice) {
    host.records = {phone("A", "Desk iPhone"), simulator("B", "iPhone 17")};
    // B is selected while A is the first to be used, so the later answers of A can only come from
    // the agent's memory.
    host.selected = "B";
    runEngine(host.records[0]);
    runEngine(host.records[1]);

    // The agent has no session device yet, so naming A here makes it the session device, although
    // the call asked for nothing but a look-up.
    inCall([&] { tt::device("Desk iPhone", false, host); });
    EXPECT_EQ(agent->deviceUDID(), "A");
    EXPECT_EQ(call->device(), (MCPCall::Device{"Desk iPhone", "A"}));
    // Naming another device is noted on this call, but the agent keeps A. The next call does the
    // same by UDID and with the other look-up.
    inCall([&] { tt::deviceAndEngine("iPhone 17", host); });
    EXPECT_EQ(used(), "B");
    inCall([&] { tt::device("B", false, host); });
    EXPECT_EQ(used(), "B");
    EXPECT_EQ(agent->deviceUDID(), "A");
    // Calls that name nothing use the session device, not the selected one.
    EXPECT_EQ(inCall([&] { return tt::deviceAndEngine(std::nullopt, host).first.udid.text(); }), "A");
    EXPECT_EQ(inCall([&] { return tt::device(std::nullopt, false, host).udid.text(); }), "A");

    // Only the session device itself is forgotten.
    inCall([&] { tt::forgetSessionDevice("B"); });
    // Forgetting a device other than the session one changes nothing, so a tool can call this for
    // any device it has finished with.
    EXPECT_EQ(agent->deviceUDID(), "A");
    inCall([&] { tt::forgetSessionDevice("A"); });
    EXPECT_EQ(agent->deviceUDID(), std::nullopt);

    // Outside an agent and a call nothing is recorded, and nothing fails.
    EXPECT_EQ(tt::device("Desk iPhone", false, host).udid.text(), "A");
    // With no agent bound there is nothing to forget, and the fixture's own agent isn't reached
    // from here.
    EXPECT_NO_THROW(tt::forgetSessionDevice("A"));
    EXPECT_EQ(agent->deviceUDID(), std::nullopt);
}

TEST_F(ToolDevices, DeviceAndEngineGetsTheTreeGoingOnlyForCallsThatReadTheScreen) {
    host.records = {phone("A", "Desk iPhone"), simulator("B", "iPhone 17")};
    // Only the phone gets an engine. The simulator is listed without one, and the refusal further
    // down depends on that.
    auto engine = runEngine(host.records[0]);

    auto [record, got] = inCall([&] { return tt::deviceAndEngine("Desk iPhone", host); });
    EXPECT_EQ(record.udid.text(), "A");
    EXPECT_EQ(got, engine);
    // Nothing has said that this call reads the screen, and the default is that it doesn't, so the
    // tree isn't started.
    EXPECT_EQ(engine->prepared, 0);
    tt::withCallReadsScreen(false, [&] { inCall([&] { tt::deviceAndEngine("A", host); }); });
    EXPECT_EQ(engine->prepared, 0);
    // The value has to be bound around the look-up, since that is where it is read. One such call
    // starts the tree once.
    tt::withCallReadsScreen(true, [&] { inCall([&] { tt::deviceAndEngine("A", host); }); });
    EXPECT_EQ(engine->prepared, 1);

    // A device the host resolves but has no running engine for is refused, and not noted.
    agent = std::make_shared<MCPAgent>();
    // The simulator is listed and booted, which is enough for the plain look-up but not for this
    // one, as it has to hand back an engine.
    auto refused = refusalOf([&] { inCall([&] { tt::deviceAndEngine("iPhone 17", host); }); });
    EXPECT_EQ(refused.text,
              "iPhone 17 isn't being mirrored right now, so Tolvane can't drive it. Call list_devices to see its state.");
    EXPECT_EQ(refused.code, ToolErrorCode::deviceNotReady);
    EXPECT_EQ(refused.inputSent, false);
    EXPECT_EQ(used(), std::nullopt);
    EXPECT_EQ(agent->deviceUDID(), std::nullopt);

    // A name that matches none of the host's devices gets the whole
    // refusal, with the next step, whatever the host said; the host's other
    // refusals reach the agent unchanged.
    refused = refusalOf([&] { inCall([&] { tt::deviceAndEngine("Nowhere", host); }); });
    EXPECT_EQ(refused.text, "No device matches \"Nowhere\". Call list_devices.");
    EXPECT_EQ(refused.code, ToolErrorCode::deviceNotFound);
    EXPECT_EQ(refused.inputSent, false);
    // The new agent has no session device, and with the selection gone as well the fake host has
    // nothing to offer. Its own short sentence comes through, not the longer one that the plain
    // look-up gives for an empty list.
    host.selected.reset();
    refused = refusalOf([&] { inCall([&] { tt::deviceAndEngine(std::nullopt, host); }); });
    EXPECT_EQ(refused.text, "No device is connected.");
}

TEST(CallReadsScreen, IsFalseUnboundAndInheritedByStartedTasks) {
    EXPECT_FALSE(tt::callReadsScreen());
    tt::withCallReadsScreen(true, [] {
        EXPECT_TRUE(tt::callReadsScreen());
        // A started task sees the value that was bound where it was started, so work a tool hands
        // to a task still counts as reading the screen.
        EXPECT_TRUE(Task<bool>::spawn([] { return tt::callReadsScreen(); }).value());
        // An inner binding hides the outer one until its body returns, and the next line finds the
        // outer value in place again.
        tt::withCallReadsScreen(false, [] { EXPECT_FALSE(tt::callReadsScreen()); });
        EXPECT_TRUE(tt::callReadsScreen());
    });
    EXPECT_FALSE(tt::callReadsScreen());
}

TEST_F(ToolDevices, ScreenPointsNoteGivesWholePointsOrNothing) {
    // The host's current record, under a newer name than the caller's copy.
    host.records = {simulator("SIM", "iPhone 17 Pro")};
    // One engine serves every row; the loop replaces just its size function.
    auto engine = runEngine(host.records[0]);
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        // Returns the size or throws, because a failing screen is one of the cases.
        std::function<Size()> size;
        std::string note;
    } rows[] = {
        {"whole", [] { return Size{390, 844}; }, " (390x844 points)"},
        {"fractions dropped", [] { return Size{402.9, 874.5}; }, " (402x874 points)"},
        {"below one", [] { return Size{0.4, -0.6}; }, " (0x0 points)"},
        {"fails", []() -> Size { throw std::runtime_error("no surface"); }, ""},
        {"not a number", [nan] { return Size{nan, 844}; }, ""},
        {"endless", [] { return Size{390, std::numeric_limits<double>::infinity()}; }, ""},
    };
    // Sizes are cut toward zero and not rounded: 874.5 becomes 874, and -0.6 becomes a plain 0
    // with no sign. A size that isn't finite has no whole number to show, so the note is left
    // empty.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        engine->size = row.size;
        // A new agent for each row, so the session device checked at the end was set by this row's
        // call.
        agent = std::make_shared<MCPAgent>();
        // The caller's copy still has the old name "iPhone 17". The record is found again by its
        // UDID, and both the returned record and the note on the call have the host's current
        // name.
        auto [record, note] = inCall([&] { return tt::screenPointsNote(simulator("SIM", "iPhone 17"), host); });
        EXPECT_EQ(record.name, "iPhone 17 Pro");
        // A screen that can't be measured costs the note alone: the call still succeeds and the
        // device is still recorded.
        EXPECT_EQ(note, row.note);
        EXPECT_EQ(call->device(), (MCPCall::Device{"iPhone 17 Pro", "SIM"}));
        EXPECT_EQ(agent->deviceUDID(), "SIM");
    }

    // A device that is gone is refused as one that matches nothing.
    auto refused = refusalOf([&] { inCall([&] { tt::screenPointsNote(phone("GONE", "Gone"), host); }); });
    // The refusal quotes the UDID and not the name "Gone", since the UDID is what was looked up.
    EXPECT_EQ(refused.text, "No device matches \"GONE\". Call list_devices.");
}

TEST(NumberArgument, ReadsNumbersAndBooleansAsNumbers) {
    const auto arguments = nlohmann::json::parse(R"({
        "int": 3, "negative": -4, "float": 2.5, "big": 18446744073709551615, "zero": 0.0,
        "text": "3", "flag": true, "off": false, "nothing": null, "list": [1], "object": {"x": 1}
    })");
    struct Row {
        const char* name;
        // An empty result means there is no number to read. Zero and false both come back as 0.0,
        // so a caller has to test for a value and not for zero.
        std::optional<double> value;
    } rows[] = {
        {"int", 3.0},   {"negative", -4.0}, {"float", 2.5},          {"big", 18446744073709551615.0},
        {"zero", 0.0},  {"text", std::nullopt}, {"flag", 1.0}, {"off", 0.0}, {"nothing", std::nullopt},
        {"list", std::nullopt}, {"object", std::nullopt}, {"absent", std::nullopt},
    };
    // "big" is outside the signed 64-bit range but can be read as a double. It is rounded to 2^64,
    // and the expected literal is rounded in the same way, so the two are equal.
    for (const auto& row : rows) EXPECT_EQ(tt::numberArgument(row.name, arguments), row.value) << row.name;
    // Arguments that are a list or null instead of an object hold no names, so the reader answers
    // with nothing and doesn't throw.
    EXPECT_EQ(tt::numberArgument("int", nlohmann::json::array({3})), std::nullopt);
    EXPECT_EQ(tt::numberArgument("int", nlohmann::json()), std::nullopt);
}

TEST(OnlyUserCanUnlock, SaysWhoUnlocksTheDevice) {
    const auto real = phone("PHONE", "Desk iPhone");
    const auto sim = simulator("SIM", "iPhone 17");
    const auto saved = ActForUser::Handling::typesSecret(SavedSecretKind::passcode);
    const auto missing = ActForUser::Handling::needsSecret(SavedSecretKind::passcode);
    // The sentence for the cases where Tolvane can't type the passcode. For a real device, advice
    // on saving the passcode is added to it.
    const std::string userOnly = "only the user can unlock it (Face ID or passcode): ask them with request_human_action";
    struct Case {
        const char* label;
        // Null when there is no device to speak of. The plain sentence is then used even though a
        // passcode is saved.
        const DeviceRecord* device;
        ActForUser::Handling passcode;
        std::string expected;
    };
    // The saved passcode changes the sentence only together with a real device. A simulator gets
    // the plain sentence without advice, and a passcode set to always ask is treated like one that
    // was never saved.
    for (const auto& c : std::vector<Case>{
             {"saved passcode", &real, saved,
              "Tolvane unlocks it with the passcode the user saved: call request_human_action"},
             {"no device", nullptr, saved, userOnly},
             {"simulator", &sim, missing, userOnly},
             {"real device without a saved passcode", &real, missing,
              userOnly + " (for Tolvane to unlock it, they save its passcode in Settings \u203A Automation with Always "
                         "Allow, or give it to you for set_automation)"},
             {"always ask", &real, ActForUser::Handling::userOnly(),
              userOnly + " (for Tolvane to unlock it, they save its passcode in Settings \u203A Automation with Always "
                         "Allow, or give it to you for set_automation)"},
         }) {
        SCOPED_TRACE(c.label);
        // The middle argument is put into the brackets of the sentence as it stands.
        EXPECT_EQ(tt::onlyUserCanUnlock(c.device, "Face ID or passcode", c.passcode), c.expected);
    }
}

// Android devices vanish from the list when their adb server goes: every
// refusal that finds no device says so, for as long as it lasts.
TEST_F(ToolDevices, WhileAdbIsGoneTheRefusalsThatFindNoDeviceSaySo) {
    // Both texts start with a space because they are added to the end of an ordinary refusal. This
    // one is for a server that is still gone; it doesn't list the phones that were connected over
    // Wi-Fi, which the other does.
    const std::string down =
        " adb stopped: no adb server answers on 127.0.0.1:5037, so its Android devices are missing from the list; "
        "Tolvane is starting it again. Try again in a few seconds.";
    const std::string back =
        " adb stopped and has started again: Tolvane is connecting 192.168.1.20:5555, 192.168.1.21:5555 over Wi-Fi "
        "again. Try again in a few seconds.";
    struct Row {
        const char* what;
        bool back;
        std::vector<DeviceRecord> records;
        // Set just for the row about a lost session phone. The other rows start with an agent that
        // remembers nothing.
        std::optional<std::string> session;  // the agent's session device
        std::optional<std::string> name;
        std::string refusal;  // empty: found
    };
    const std::vector<Row> rows = {
        {"a name that fits nothing", false, {simulator("SIM", "iPhone 17")}, std::nullopt, "Pixel 9",
         "No device matches \"Pixel 9\". Call list_devices." + down},
        {"nothing listed", false, {}, std::nullopt, std::nullopt, noDevices + down},
        {"the session's phone gone", false, {simulator("SIM", "iPhone 17")}, "PIXEL-SERIAL", std::nullopt,
         "The device this session was using (PIXEL-SERIAL) is no longer connected. Call list_devices, then "
         "select_device." + down},
        {"back, its Wi-Fi phones coming", true, {simulator("SIM", "iPhone 17")}, std::nullopt, "Pixel 9",
         "No device matches \"Pixel 9\". Call list_devices." + back},
        {"a listed device is found as ever", false, {simulator("SIM", "iPhone 17")}, std::nullopt, "iPhone 17", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        host.records = row.records;
        // The outage is set for the last row too, which still finds its simulator: the sentence is
        // added to a refusal and doesn't stop a look-up that succeeds. The final field chooses
        // between the two texts above.
        host.android.adbStopped = ADBOutage{"127.0.0.1:5037", {"192.168.1.20:5555", "192.168.1.21:5555"}, row.back};
        agent = std::make_shared<MCPAgent>();
        if (row.session) agent->setDeviceUDID(*row.session);
        // An empty refusal marks the row where the device is found.
        if (row.refusal.empty()) {
            EXPECT_EQ(inCall([&] { return tt::device(row.name, false, host).udid.text(); }), "SIM");
            continue;
        }
        auto refused = refusalOf([&] { inCall([&] { tt::device(row.name, false, host); }); });
        EXPECT_EQ(refused.text, row.refusal);
        // The added sentence doesn't change the code: the device still counts as not found, even
        // though the text says to try again.
        EXPECT_EQ(refused.code, ToolErrorCode::deviceNotFound);
    }
    // Once adb answers again, the plain sentence.
    host.android.adbStopped.reset();
    // The same request as in the first row, now without the outage, so the difference in text
    // comes from the outage alone.
    host.records = {simulator("SIM", "iPhone 17")};
    agent = std::make_shared<MCPAgent>();
    EXPECT_EQ(refusalOf([&] { inCall([&] { tt::device("Pixel 9", false, host); }); }).text,
              "No device matches \"Pixel 9\". Call list_devices.");
}

// A session phone that a restarted adb server hasn't listed again yet is
// waited for: the call goes on with it as soon as it is back, and while it is
// still on its way the agent is told to try again, never to pick another
// device. Once its relisting is over, it is gone as any other.
TEST_F(ToolDevices, ASessionPhoneThatAdbListsAnewIsWaitedForNotGivenUp) {
    // Time moves only when the test advances it, so a wait of five seconds takes hardly any real
    // time and can be measured exactly.
    tolvane::testing::ScopedManualClock clock;
    AndroidPhone android;
    android.id = "PIXEL-SERIAL";
    android.deviceName = "Pixel 9";
    android.links = {AndroidPhone::Link{true, std::string("PIXEL-SERIAL"), AndroidPhone::State::online}};
    const DeviceRecord pixel(android);
    const std::string session = "The device this session was using (PIXEL-SERIAL) ";
    struct Row {
        const char* what;
        // Runs on the test's thread once the call is asleep, so the call's first look has already
        // found the phone missing.
        std::function<void()> meanwhile;  // while the call waits
        std::optional<ADBOutage> outage;
        std::string answer;  // the UDID the call goes on with, or its refusal
        std::optional<ToolErrorCode> code;
    };
    const Row rows[] = {
        {"back within the wait", [&] { host.records.push_back(pixel); }, std::nullopt, "PIXEL-SERIAL", std::nullopt},
        {"still on its way", [] {}, std::nullopt,
         session + "is missing from adb's list for now: adb's server started anew and is still finding its devices. "
                   "Try again in a few seconds.",
         ToolErrorCode::deviceNotReady},
        {"still on its way, adb still away", [] {}, ADBOutage{"127.0.0.1:5037", {}, false},
         session + "is missing from adb's list for now. adb stopped: no adb server answers on 127.0.0.1:5037, so its "
                   "Android devices are missing from the list; Tolvane is starting it again. Try again in a few "
                   "seconds.",
         ToolErrorCode::deviceNotReady},
        {"its relisting over", [&] { host.android.relisting.clear(); }, std::nullopt,
         session + "is no longer connected. Call list_devices, then select_device.", ToolErrorCode::deviceNotFound},
    };
    // The phone is missing from the list in each row, and what separates waiting from giving up is
    // its entry in relisting. When that entry goes during the wait, the ordinary refusal for a
    // lost device follows.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        host.records = {simulator("SIM", "iPhone 17")};
        // A usable simulator is selected, so a call that gave up on the phone and took the default
        // would answer SIM and fail the row.
        host.selected = "SIM";
        // Starts from an empty Android state, so an outage or a relisting left by the row before
        // has no effect. It has to come before the two lines that fill it in.
        host.android = AndroidList();
        host.android.relisting = {"PIXEL-SERIAL"};
        host.android.adbStopped = row.outage;
        agent = std::make_shared<MCPAgent>();
        agent->setDeviceUDID("PIXEL-SERIAL");
        const auto began = clock->monotonic();
        // The look-up blocks while it waits, so it runs on a task and leaves this thread free to
        // change the list and move the clock. The error is caught inside the task and turned into
        // a plain value to compare.
        auto resolving = Task<Refusal>::spawn([&] {
            try {
                return Refusal{inCall([&] { return tt::device(std::nullopt, false, host).udid.text(); }),
                               std::nullopt,
                               {}};
            } catch (const TolvaneError& error) {
                return Refusal{error.message(), error.code(), error.inputSent()};
            }
        });
        // The call waits rather than answering at once.
        ASSERT_TRUE(clock->waitForSleepers(1, std::chrono::seconds(30))) << "the call didn't wait";
        // The change is made while the call sleeps on a clock that only this thread advances, so
        // the call isn't reading the list at the same moment.
        row.meanwhile();
        // The clock moves 100 milliseconds at a time, and only when the call is asleep again.
        // Advancing without that check could run ahead of the call and make the measured wait too
        // long.
        while (!resolving.waitFor(std::chrono::milliseconds(0)))
            if (clock->waitForSleepers(1, std::chrono::seconds(1))) clock->advance(std::chrono::milliseconds(100));
        const auto answered = tolvane::testing::within(resolving);
        EXPECT_EQ(answered.text, row.answer);
        EXPECT_EQ(answered.code, row.code);
        if (row.code) {
            EXPECT_EQ(answered.inputSent, false);
        }
        // The session device stays the same in every row, even once the phone is given up, so the
        // agent's next call is judged by the same phone.
        EXPECT_EQ(agent->deviceUDID(), "PIXEL-SERIAL");
        // A phone that came back ends the wait at the next look; one that
        // didn't is waited for a few seconds, no longer.
        const auto waited = clock->monotonic() - began;
        // A phone still on its way uses up the full wait: fifty steps of 100 milliseconds make
        // five seconds. The other two rows end as soon as the call looks again, which the 200
        // milliseconds leave room for.
        if (row.code == ToolErrorCode::deviceNotReady) {
            EXPECT_EQ(waited, std::chrono::seconds(5));
        } else {
            EXPECT_LE(waited, std::chrono::milliseconds(200));
        }
    }
}

// A name that matches nothing while a device is arriving (an iPhone plugged
// in again, listed by its UDID until it tells its name), or that means an
// emulator a restarted adb server hasn't listed again (it reads shut down
// meanwhile), is waited for by every look-up a tool makes: the plain one,
// the one that drives the device, and the canvas's. The call goes on as
// soon as the device is there; while it is still on its way after the wait
// the agent is told to try again; with nothing arriving the refusal comes
// at once.
TEST_F(ToolDevices, EveryLookUpWaitsForADeviceThatIsStillArriving) {
    tolvane::testing::ScopedManualClock clock;
    const std::string udid = "00008110-0011223344556677";
    // A phone that has just been plugged in: its UDID serves as its name and it has no system
    // version yet. That is what marks it as still arriving, so a name that fits nothing is worth
    // waiting for.
    auto unnamed = phone(udid, udid);
    unnamed.osVersion.reset();
    const auto named = phone(udid, "Desk iPhone");
    // The same AVD in two conditions: running with a serial, or shut down without one. It has no
    // display name, and asking for "Pixel 9 API 35" still finds the AVD written with underscores.
    const auto emulator = [](AndroidEmulator::State state, std::optional<std::string> serial) {
        return DeviceRecord(AndroidEmulator("Pixel_9_API_35", std::nullopt, std::nullopt, 35, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::move(serial), state,
                                            std::nullopt));
    };
    const auto running = emulator(AndroidEmulator::State::booted, "emulator-5554");
    // The look-ups below hold this by reference, so it must have the row's name before a task
    // starts.
    std::string wanted;
    // Reduces three functions with different parameters and results to one shape that returns the
    // UDID, so each row runs against all of them.
    struct LookUp {
        const char* what;
        std::function<std::string()> udidOf;
    };
    const LookUp lookUps[] = {
        {"the plain look-up", [&] { return tt::device(wanted, false, host).udid.text(); }},
        {"the look-up that drives it", [&] { return tt::deviceAndEngine(wanted, host).first.udid.text(); }},
        {"a look-up by name alone (the canvas's)", [&] { return tt::namedDevice(wanted, host).udid.text(); }},
    };
    struct Row {
        const char* what;
        std::string wanted;
        std::vector<DeviceRecord> listed;
        std::vector<std::string> relisting;  // what a restarted adb server hasn't listed again
        std::function<void()> meanwhile;  // once the call waits; none: it doesn't wait
        std::string answer;               // the UDID the call goes on with, or its refusal
        std::optional<ToolErrorCode> code;
        // Compared exactly with the time on the manual clock. An answer found during the wait
        // costs one step of 100 milliseconds, and giving up costs the full five seconds.
        std::chrono::milliseconds waited;
    };
    const Row rows[] = {
        {"named while the call waits", "Desk iPhone", {simulator("SIM", "iPhone 17"), unnamed}, {},
         [&] { host.records[1] = named; }, udid, std::nullopt, std::chrono::milliseconds(100)},
        {"still unnamed after the wait", "Desk iPhone", {simulator("SIM", "iPhone 17"), unnamed}, {}, [] {},
         "No device matches \"Desk iPhone\" yet: a device that has just come is still being identified. Try again "
         "in a few seconds, or call list_devices.",
         ToolErrorCode::deviceNotReady, std::chrono::seconds(5)},
        {"arriving alone", "Desk iPhone", {unnamed}, {}, [] {},
         "No device matches \"Desk iPhone\" yet: a device that has just come is still being identified. Try again "
         "in a few seconds, or call list_devices.",
         ToolErrorCode::deviceNotReady, std::chrono::seconds(5)},
        {"an emulator listed again while the call waits", "Pixel 9 API 35",
         {simulator("SIM", "iPhone 17"), emulator(AndroidEmulator::State::shutdown, std::nullopt)}, {"Pixel_9_API_35"},
         [&] {
             // The running record replaces the one that was shut down, and the relisting ends with
             // it. Both happen before the clock moves, so the call's next look sees the two
             // changes together.
             host.records[1] = running;
             host.android.relisting.clear();
         },
         "Pixel_9_API_35", std::nullopt, std::chrono::milliseconds(100)},
        {"an emulator not listed again after the wait", "Pixel 9 API 35",
         {simulator("SIM", "iPhone 17"), emulator(AndroidEmulator::State::shutdown, std::nullopt)}, {"Pixel_9_API_35"},
         [] {},
         "Pixel 9 API 35 is missing from adb's list for now: adb's server started anew and is still finding its "
         "devices. Try again in a few seconds.",
         ToolErrorCode::deviceNotReady, std::chrono::seconds(5)},
        {"nothing arriving", "Desk iPhone", {simulator("SIM", "iPhone 17")}, {}, nullptr,
         "No device matches \"Desk iPhone\". Call list_devices.", ToolErrorCode::deviceNotFound,
         std::chrono::milliseconds(0)},
        {"nothing listed", "Desk iPhone", {}, {}, nullptr, noDevices, ToolErrorCode::deviceNotFound, std::chrono::milliseconds(0)},
    };
    // Three look-ups and seven rows give 21 runs. The trace names both, so a failure shows which
    // look-up handled which row differently.
    for (const auto& lookUp : lookUps) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(lookUp.what) + ", " + row.what);
            wanted = row.wanted;
            host.records = row.listed;
            host.android.relisting = row.relisting;
            // Both devices the rows can resolve to get an engine from the start. A refusal from
            // the look-up that drives the device is then about the device being missing, not about
            // its engine.
            host.engines.clear();
            runEngine(named);
            runEngine(running);
            // Without a new agent, the device found in one row would be the session device in the
            // next.
            agent = std::make_shared<MCPAgent>();
            const auto began = clock->monotonic();
            auto resolving = Task<Refusal>::spawn([&] {
                try {
                    return Refusal{inCall(lookUp.udidOf), std::nullopt, {}};
                } catch (const TolvaneError& error) {
                    return Refusal{error.message(), error.code(), error.inputSent()};
                }
            });
            // Rows without a function expect an answer at once. The clock isn't advanced for them,
            // so a look-up that waited by mistake would never be woken and its result wouldn't
            // arrive.
            if (row.meanwhile) {
                // The call waits, or it answers without waiting.
                ASSERT_TRUE(tolvane::testing::waitUntil([&] {
                    // Accepts either outcome, so a call that wrongly answers at once is noticed
                    // straight away and its answer is printed, instead of the test waiting half a
                    // minute for a sleeper.
                    return clock->sleepers() > 0 || resolving.waitFor(std::chrono::milliseconds(0));
                }, std::chrono::seconds(30)));
                ASSERT_GT(clock->sleepers(), 0) << "answered without waiting: " << tolvane::testing::within(resolving).text;
                row.meanwhile();
                // The real wait for a sleeper is kept short because the call may finish between
                // two looks; the loop then sees that it is done and stops advancing the clock.
                while (!resolving.waitFor(std::chrono::milliseconds(0)))
                    if (clock->waitForSleepers(1, std::chrono::milliseconds(20))) clock->advance(std::chrono::milliseconds(100));
            }
            const auto answered = tolvane::testing::within(resolving);
            EXPECT_EQ(answered.text, row.answer);
            EXPECT_EQ(answered.code, row.code);
            // An exact comparison works because the clock moves in whole steps, and only while the
            // call is asleep.
            EXPECT_EQ(clock->monotonic() - began, row.waited);
        }
    }
}
