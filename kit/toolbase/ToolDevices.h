#pragma once
// Which device a tool call works on. The `device` argument of a call (a name,
// the text in brackets of a name, or a UDID) or its absence becomes one
// device record, and for tools that drive the device, its running engine.
// Each agent keeps a session device: the first device one of its calls used,
// which later calls without a device argument use again. Named devices that
// the user removed, that exist but are not in the list, session simulators
// and emulators that are not running, and session devices that are gone are
// refused with finished sentences for the agent; nothing has reached a
// device then. Also the small helpers tool handlers share: the screen-size
// note, reading a number argument and the "only the user can unlock it"
// sentence.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "approvals/ActForUser.h"
#include "foundation/Task.h"

namespace tolvane {

class AgentHost;
class DeviceEngine;
class TolvaneError;
struct ADBOutage;
struct DeviceRecord;

namespace TolvaneTools {

// Whether the running call will read the screen's elements: set by the tool
// wrapper for each call and inherited by the tasks it starts; false when
// nothing is bound.
bool callReadsScreen();
const TaskLocal<bool>& callReadsScreenBinding();
template <class F>
decltype(auto) withCallReadsScreen(bool reads, F&& body) {
    return callReadsScreenBinding().withValue(reads, std::forward<F>(body));
}

// The device the argument means and its running engine, for tools that drive
// it; the host starts the device and its mirror when needed. Notes the device
// as used and as driven by the call (DrivenDevices.h), with the sentence that
// says resolving started it where it did, and gets the element
// tree going when the call reads the screen.
// Throws the refusals below, the host's errors unchanged, and deviceNotReady
// when the host has no running engine for the device it resolved.
std::pair<DeviceRecord, std::shared_ptr<DeviceEngine>> deviceAndEngine(const std::optional<std::string>& argument,
                                                                       AgentHost& host);

// The record and running engine the host resolves the argument to, as it is
// given; deviceNotReady when the host has no running engine for the device.
std::pair<DeviceRecord, std::shared_ptr<DeviceEngine>> resolved(const std::optional<std::string>& argument,
                                                                AgentHost& host);

// The sentence that tells the agent its call started the device first: the
// argument names a simulator or emulator that is shut down, which resolving
// it starts. None otherwise. Asked before the device is resolved.
std::optional<std::string> startedForTheCall(const std::optional<std::string>& argument, AgentHost& host);

// The engine's screen as "<width>x<height>" in whole points, each cut toward
// zero; none when the engine can't tell.
std::optional<std::string> wholePoints(DeviceEngine& engine);

// The record the argument means, among the host's devices, without starting
// anything: the named one, else the session device, else the selected
// device, else the first that can be the default. A device that doesn't trust
// this computer is refused unless `acceptsUntrusted`. Notes the device as used.
DeviceRecord device(const std::optional<std::string>& argument, bool acceptsUntrusted, AgentHost& host);

// The listed device a name means, as every tool looks a name up. A name
// that matches none of the host's devices while a device is still arriving
// (an iPhone plugged in again, listed by its UDID until it tells its name;
// a phone adb is still connecting; the phones of an adb server started
// anew) is waited for a few seconds. Refused when still none matches: as no
// device connected when nothing is listed or on its way, else as matching
// no device, with the agent told to try again while one is still arriving.
// The look-up's refusal of an ambiguous name passes on.
DeviceRecord namedDevice(const std::string& wanted, AgentHost& host);

// The argument to resolve: a non-empty argument as it is; otherwise the
// calling agent's session device while it is listed and, for a simulator or
// emulator, booted; otherwise none. An empty text counts as none. A session
// device that is gone is refused, and stays the session device: each later
// call without a device is refused the same way until the agent selects
// another or the device is back.
std::optional<std::string> sessionDevice(const std::optional<std::string>& argument, AgentHost& host);

// The refusal for a named device that isn't in the host's list but was
// removed by the user, or is a simulator or emulator that exists outside it;
// none for a listed, unknown or ambiguous name, and for no name.
std::optional<TolvaneError> unlistedDeviceError(const std::optional<std::string>& argument, AgentHost& host);

// While the adb server the host's Android devices came from has stopped (or
// is back and its Wi-Fi phones are being connected again): a blank and the
// sentence that says so, for a refusal that finds no device; else empty.
std::string adbStoppedNote(AgentHost& host);
// When `wanted` is the AVD name of an emulator that runs from another AVD
// home, listed by its serial since no AVD of this app's has that name: a
// blank and what the name reaches (nothing), the listed name that reaches
// that emulator, and the exports scripts/run prints, which give the app the
// README's AVDs; else empty.
std::string anotherAVDHomesNote(const std::string& wanted, const std::vector<DeviceRecord>& records);
// That sentence for an agent, who can try again soon.
std::string agentSentence(const ADBOutage& stopped);

// Records that the current call used the device, and makes it the current
// agent's session device when the agent has none yet.
void noteDeviceUsed(const DeviceRecord& device);

// Drops the current agent's session device when it is `udid`.
void forgetSessionDevice(const std::string& udid);

// The refusal text for a device the user removed from the list.
std::string removedByUser(const DeviceRecord& device, AgentHost& host);
// Where the user adds a removed device back: the window's add menu, or,
// with no window (headless), the command-line tool's command for it.
std::string addBackWay(const DeviceRecord& device, AgentHost& host);

// The device as the host resolves it again by its UDID (noted as used), and
// " (<width>x<height> points)" for its screen in whole points; the text is
// empty when the engine can't tell its screen size.
std::pair<DeviceRecord, std::string> screenPointsNote(const DeviceRecord& device, AgentHost& host);

// What follows a device sentence about unlocking it: that Tolvane unlocks it
// with the passcode the user saved, when `passcode` (how a passcode prompt on
// the device is handled for the user) types a saved passcode; else that only
// the user can, with `reason` the secret that unlocks it ("Face ID or
// passcode"), and for a device other than a simulator how the user lets
// Tolvane do it. Callers capitalise it where it begins a sentence.
std::string onlyUserCanUnlock(const DeviceRecord* device, const std::string& reason,
                              const ActForUser::Handling& passcode);

}  // namespace TolvaneTools
}  // namespace tolvane
