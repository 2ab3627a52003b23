#pragma once
// The devices a tool call drives, and what became of them while it ran. A
// call that acted on a device which went away meanwhile (a simulator shut
// down or its program killed, an Android device whose adb connection is
// gone, an iPhone unplugged) can't know what its input did there: its
// answer would report as done what may never have happened, so it becomes
// a refusal that says what happened to the device.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/MCPContent.h"

namespace tolvane {

class AgentHost;
class DeviceEngine;
class TolvaneError;
struct DeviceRecord;
struct EngineStatus;

namespace TolvaneTools {

// Whether the device takes input now: a simulator or emulator booted, an
// Android phone online on one of its links (adb keeps listing a phone whose
// connection died, offline), a real device on its cable or the network.
bool takesInput(const DeviceRecord& record);

// What became of a device, in the words the refusals give: what happened,
// and what the agent does about it where those words don't lead to it.
struct DeviceLoss {
    enum class Kind {
        notConnected,           // a real device's link went (unplugged, off the network, adb offline)
        simulatorShutDown,      // the simulator no longer runs
        emulatorStopped,        // the emulator no longer runs
        simulatorEngineFailed,  // the simulator's connection closed: it may still run
        engineFailed,           // any other device's engine failed, in its own words
    };
    Kind kind;
    std::string words;
    std::string nextStep;

    bool operator==(const DeviceLoss&) const = default;
};

// The words of that kind of loss of the device `name`; `why` is the
// engine's own failure, for the kinds that tell it.
DeviceLoss lossWords(DeviceLoss::Kind kind, const std::string& name, const std::string& why);

// What became of a device since a call noted it as `was` (its engine failed
// then or not): gone from the list (`now` none) or no longer taking input
// after it did, or its engine failed since (`engineNow`); none while it is
// there as it was.
std::optional<DeviceLoss> wentAway(const DeviceRecord& was, bool engineFailedThen,
                                   const std::optional<DeviceRecord>& now, const EngineStatus& engineNow);

// The refusal for a device that stopped taking input, or left the list,
// `during` something ("while this call acted on it, so…"): "<name> isn't
// ready: " what happened, and what the agent does about it.
TolvaneError lostDeviceRefusal(const DeviceRecord& device, const std::string& during);

// Notes that the running call drives the device through that engine, as it
// stands now; nothing outside `answerUnlessDeviceWent`.
void noteDrivenDevice(const DeviceRecord& record, const std::shared_ptr<DeviceEngine>& engine,
                      AgentHost& host);

// Notes that the running call started a shut-down device to act on it, in
// the sentence that says so: its answer, or its refusal (the device stays
// up), ends with it unless its own text says it already. Nothing outside
// `answerUnlessDeviceWent`.
void noteStartedForTheCall(const std::string& sentence);

// The refusal for a device noted by the call that went away since it was
// noted: its engine failed, or the host lists it no longer taking input (a
// simulator or emulator not booted, an Android phone with no link online)
// or no longer lists it; none while every one is still there.
std::optional<TolvaneError> wentAwayRefusal();

// Runs a tool call's body with a fresh set of driven devices (the tasks it
// starts note into it too). Its answer is given when every device it drove
// is still there; otherwise the call is refused with `wentAwayRefusal()`,
// and so is a failure of the body that doesn't say so itself (a command
// that found the simulator gone, say, or a wait cut short as the device's
// session ended with it, which nobody cancelled). A refusal that already
// tells of a device that isn't ready, a cancellation of the call itself and
// a tool failure that carries its own answer pass unchanged, but for the
// sentences of devices the call started (`noteStartedForTheCall`).
std::vector<MCPContent> answerUnlessDeviceWent(const std::function<std::vector<MCPContent>()>& body);

}  // namespace TolvaneTools
}  // namespace tolvane
