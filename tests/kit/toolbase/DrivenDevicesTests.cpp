// What became of a device a call drove, from its record as the call noted
// it, as the list has it now and its engine's status: each kind of loss in
// its words and with its next step, and nothing while the device is there
// as it was. (The same rule on real stand-ins, killed and unplugged while a
// call runs, is in ToolsAcrossADeviceLossTests.)
#include <gtest/gtest.h>

#include "devices/BridgeFailureText.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorSteps.h"
#include "engine/EngineStatus.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPErrorInfo.h"
#include "toolbase/DrivenDevices.h"

using namespace tolvane;
using namespace tolvane::TolvaneTools;

namespace {

// The identifier and name are the same for every state, so two records from here stand for one
// simulator before and after. The name also appears in startSim, and the two must change together.
DeviceRecord simulator(SimulatorState state) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier("5B0E1A2C-0000-4000-8000-000000000001");
    info.name = "Desk iPhone";
    info.state = state;
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.productFamily = "iPhone";
    info.osVersion = "27.0";
    return DeviceRecord(info);
}

// An emulator carries a serial unless it is shut down. It has two names, and the texts expected
// below use the one with spaces, not avdName.
DeviceRecord emulator(AndroidEmulator::State state) {
    AndroidEmulator avd;
    avd.avdName = "Pixel_9_API_35";
    avd.name = "Pixel 9 API 35";
    avd.state = state;
    if (state != AndroidEmulator::State::shutdown) avd.serial = "emulator-5554";
    return DeviceRecord(avd);
}

// The phone has a single link, so the state of that link decides whether the phone is reachable.
// The name is set on the finished record, replacing whatever the record took from the phone.
DeviceRecord androidPhone(AndroidPhone::State state) {
    AndroidPhone phone("R5CT1", {AndroidPhone::Link{false, "127.0.0.1:51665", state}});
    DeviceRecord record(phone);
    record.name = "Pixel 9";
    return record;
}

// A plugged-in iPhone is one with a USB device ID. In the cases below, unplugging is shown by the
// record being gone from the list.
DeviceRecord iphone(bool plugged) {
    DeviceRecord record("00008140-001A2B3C4D5E6F70", "Lab iPhone");
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    if (plugged) record.usbDeviceID = 3;
    return record;
}

// Stands for a healthy engine, so that a loss found with it can come from the device records
// alone.
EngineStatus streaming() { return EngineStatus(EngineStatus::Phase::streaming, "Live", true, "", ""); }
// The reason takes the place where a streaming status has "Live", and the cases with a failed
// engine expect it back as the words of the loss.
EngineStatus failedWith(std::string why) { return EngineStatus(EngineStatus::Phase::failed, std::move(why), false, "", ""); }

// Both tests expect this step, which quotes the simulator's name so that the agent can pass it on
// as it is.
const std::string startSim = "Call start_simulator (simulator=\"Desk iPhone\") to start it again, then try again.";
const std::string startEmulator =
    "Call start_simulator (simulator=\"Pixel 9 API 35\") to start it again, then try again.";

// The record is compared with its earlier self, and the engine's status tells of a failure while
// the device is still listed. Simulators and emulators come with a step the agent can take itself;
// for phones the step is empty.
TEST(DrivenDevices, EachKindOfLossIsToldInItsWordsWithItsStepAndADeviceStillThereIsNot) {
    // An empty now means the device is no longer listed, and an empty loss means nothing happened
    // to it. The flag engineFailedThen says whether the engine had already failed when the call
    // noted the device.
    struct Case {
        const char* what;
        DeviceRecord was;
        bool engineFailedThen;
        std::optional<DeviceRecord> now;
        EngineStatus engine;
        std::optional<DeviceLoss> loss;
    };
    using Kind = DeviceLoss::Kind;
    // One text serves as the engine's reason, the words of the loss and the input for the next
    // step, so the three can't drift apart.
    const std::string closed = "The connection to the simulator closed";
    // Some pairs differ in one value. With the same closed connection, engineFailedThen false
    // gives a loss and true gives none, because a failure older than the call isn't the call's
    // news. A simulator missing from the list counts as shut down if it was booted when noted, and
    // as no loss if it wasn't. In the last case the bridge's "Socket(Os { code: 104, ... })" is
    // cut down to its message, "Connection reset by peer".
    const std::vector<Case> cases{
        {"a simulator still booted", simulator(SimulatorState::booted), false, simulator(SimulatorState::booted),
         streaming(), std::nullopt},
        {"a simulator shut down", simulator(SimulatorState::booted), false, simulator(SimulatorState::shutdown),
         streaming(), DeviceLoss{Kind::simulatorShutDown, "The simulator shut down", startSim}},
        {"a simulator gone from the list", simulator(SimulatorState::booted), false, std::nullopt, streaming(),
         DeviceLoss{Kind::simulatorShutDown, "The simulator shut down", startSim}},
        {"a simulator whose connection closed", simulator(SimulatorState::booted), false,
         simulator(SimulatorState::booted), failedWith(closed),
         DeviceLoss{Kind::simulatorEngineFailed, closed, SimulatorSteps::afterFailure("Desk iPhone", closed)}},
        {"a simulator whose engine had failed before the call", simulator(SimulatorState::booted), true,
         simulator(SimulatorState::booted), failedWith(closed), std::nullopt},
        {"a simulator that wasn't booted when noted stays unlisted", simulator(SimulatorState::shutdown), false,
         std::nullopt, streaming(), std::nullopt},
        {"an emulator stopped", emulator(AndroidEmulator::State::booted), false,
         emulator(AndroidEmulator::State::shutdown), streaming(),
         DeviceLoss{Kind::emulatorStopped, "The emulator stopped running", startEmulator}},
        {"an emulator still booted", emulator(AndroidEmulator::State::booted), false,
         emulator(AndroidEmulator::State::booted), streaming(), std::nullopt},
        {"an Android phone gone offline", androidPhone(AndroidPhone::State::online), false,
         androidPhone(AndroidPhone::State::offline), streaming(),
         DeviceLoss{Kind::notConnected, "device is not connected", ""}},
        {"an Android phone still online", androidPhone(AndroidPhone::State::online), false,
         androidPhone(AndroidPhone::State::online), streaming(), std::nullopt},
        {"an Android phone's mirror failed", androidPhone(AndroidPhone::State::online), false,
         androidPhone(AndroidPhone::State::online), failedWith("The mirror's server quit"),
         DeviceLoss{Kind::engineFailed, "The mirror's server quit", ""}},
        {"an iPhone unplugged (gone from the list)", iphone(true), false, std::nullopt, streaming(),
         DeviceLoss{Kind::notConnected, "device is not connected", ""}},
        {"an iPhone still plugged in", iphone(true), false, iphone(true), streaming(), std::nullopt},
        {"an iPhone's link failed in the bridge's diagnostic words", iphone(true), false, iphone(true),
         failedWith("Socket(Os { code: 104, kind: ConnectionReset, message: \"Connection reset by peer\" })"),
         DeviceLoss{Kind::engineFailed, "Connection reset by peer", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the whole optional, so finding a loss where none is expected fails just as a
        // wrong kind, sentence or step does.
        EXPECT_EQ(wentAway(c.was, c.engineFailedThen, c.now, c.engine), c.loss);
    }
}

// The refusal is built from the device's record and the "during" words alone, so the kind of
// device decides what is said to have happened.
TEST(DrivenDevices, TheRefusalForALostDeviceSaysWhatHappenedDuringWhatAndTheStep) {
    // This clause continues the sentence about the loss, so it starts in lower case and has no
    // full stop; the full stop comes after it, before the step.
    const auto during = std::string("while this call acted on it, so what the call did there may not have happened");
    struct Case {
        DeviceRecord device;
        std::string refusal;
    };
    // The first one reads "Desk iPhone isn't ready: The simulator shut down while this call acted
    // on it, ... may not have happened. Call start_simulator ...". For the iPhone the expected
    // text comes from BridgeFailureText, with the clause joined to the reason before the call.
    const std::vector<Case> cases{
        {simulator(SimulatorState::booted),
         "Desk iPhone isn't ready: The simulator shut down " + during + ". " + startSim},
        {emulator(AndroidEmulator::State::booted),
         "Pixel 9 API 35 isn't ready: The emulator stopped running " + during + ". " + startEmulator},
        {iphone(true), BridgeFailureText::notReady("Lab iPhone", "device is not connected " + during)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.name);
        const auto refusal = lostDeviceRefusal(c.device, during);
        // A reverse search from position 0 can match at the very start or not at all, so this
        // tests a prefix: the message may go on after the expected text.
        EXPECT_EQ(refusal.message().rfind(c.refusal, 0), 0u) << refusal.message();
        // Whatever the device, the agent gets one code it can act on without reading the sentence.
        EXPECT_EQ(refusal.code(), ToolErrorCode::deviceNotReady);
    }
}

}  // namespace
