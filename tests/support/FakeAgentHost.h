#pragma once
// An agent host that provides only what every host must: a device list, a
// selection, device resolution through the registry's name matching, and
// issues per device; and, as a test sets them, removed devices, the
// simulator and Android listings, idle shutdown notes and running engines.
// Everything else answers with the interface's defaults.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "android/AndroidList.h"
#include "build/BuildRunner.h"
#include "devicedata/DeviceFiles.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "engine/DeviceEngine.h"
#include "foundation/TolvaneError.h"
#include "toolbase/AgentHost.h"

namespace tolvane::testing {

// An iPhone simulator on the iOS 27 runtime, as the simulator list reports it.
inline SimulatorInfo phoneSimulatorInfo(std::string udid, std::string name, SimulatorState state,
                                        std::optional<std::string> os = "27.0",
                                        std::optional<std::string> model = std::nullopt) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(std::move(udid));
    info.name = std::move(name);
    info.state = state;
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.productFamily = "iPhone";
    info.modelIdentifier = std::move(model);
    info.osVersion = std::move(os);
    return info;
}

// An iPhone simulator on iOS 27.0, as the tools' tests resolve it.
inline DeviceRecord phoneSimulatorRecord(std::string udid, std::string name, SimulatorState state) {
    return DeviceRecord(phoneSimulatorInfo(std::move(udid), std::move(name), state));
}

inline DeviceRecord bootedPhoneRecord(std::string udid, std::string name) {
    return phoneSimulatorRecord(std::move(udid), std::move(name), SimulatorState::booted);
}

// A real iPhone on iOS 27.0 whose readiness check found it ready, attached
// by USB under that usbmuxd id (none: not by USB).
inline DeviceRecord readyUSBPhone(const std::string& udid, const std::string& name, std::optional<std::int64_t> usb = 5) {
    DeviceRecord record(udid, name);
    record.productType = "iPhone17,1";
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    record.usbDeviceID = usb;
    DeviceProbe probe;
    probe.connected = true;
    probe.paired = true;
    probe.trusted = true;
    record.probe = probe;
    return record;
}

// The same, unlocked and in Developer Mode: one a window mirrors at once.
inline DeviceRecord unlockedUSBPhone(const std::string& udid, const std::string& name, std::int64_t usb = 7) {
    auto record = readyUSBPhone(udid, name, usb);
    record.probe->locked = false;
    record.probe->developerMode = true;
    return record;
}

// An emulator in that state; adb lists it while it is booted.
inline AndroidEmulator testEmulator(std::string avd, std::string name, AndroidEmulator::State state) {
    AndroidEmulator emulator;
    emulator.avdName = std::move(avd);
    emulator.name = std::move(name);
    emulator.state = state;
    if (state == AndroidEmulator::State::booted) emulator.serial = "emulator-5554";
    return emulator;
}

class FakeAgentHost : public AgentHost {
public:
    std::vector<DeviceRecord> records;
    std::optional<std::string> selected;
    std::map<std::string, DeviceIssue> issues;
    std::vector<std::string> acted;  // UDIDs passed to markAgentAction
    std::vector<DeviceRecord> removed;
    SimulatorList simulators;
    AndroidList android;
    std::map<std::string, std::string> idleNotes;                   // by UDID
    std::map<std::string, std::shared_ptr<DeviceEngine>> engines;  // running, by UDID

    std::vector<DeviceRecord> devices() override { return records; }
    std::vector<DeviceRecord> removedDevices() override { return removed; }
    std::optional<std::string> usbmuxd;  // why usbmuxd can't be reached
    std::optional<std::string> usbmuxdProblem() override { return usbmuxd; }
    bool windowless = false;  // runs headless: no window, so no add menu
    bool isHeadless() override { return windowless; }
    bool askable = true;  // someone can answer the user's side of a request
    bool canAskUser() override { return askable; }
    SimulatorList simulatorList() override { return simulators; }
    AndroidList androidList() override { return android; }
    std::optional<std::string> idleShutdownNote(const std::string& udid) override {
        auto found = idleNotes.find(udid);
        if (found == idleNotes.end()) return std::nullopt;
        return found->second;
    }
    std::shared_ptr<DeviceEngine> runningEngine(const std::string& udid) override {
        auto found = engines.find(udid);
        return found == engines.end() ? nullptr : found->second;
    }
    std::optional<std::string> selectedUDID() override { return selected; }
    void select(const std::optional<std::string>& udid) override { selected = udid; }

    DeviceRecord resolveDevice(const std::optional<std::string>& nameOrUDID) override {
        if (!nameOrUDID) {
            for (const auto& record : records) {
                if (selected && record.udid.text() == *selected) return record;
            }
            throw TolvaneError("No device is connected.", ToolErrorCode::deviceNotFound, false);
        }
        if (auto found = DeviceName::device(*nameOrUDID, records)) return *found;
        throw TolvaneError("No device named " + *nameOrUDID + ".", ToolErrorCode::deviceNotFound, false);
    }

    BuildRunner& buildRunner() override { return runner_; }
    DeviceFiles& deviceFiles() override { return files_; }
    void markAgentAction(const DeviceRecord& device) override { acted.push_back(device.udid.text()); }
    std::optional<DeviceIssue> issue(const DeviceRecord& device) override {
        auto found = issues.find(device.udid.text());
        if (found == issues.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::filesystem::path> startRecording(const std::string&) override { return std::nullopt; }
    std::optional<SavedRecording> stopRecording(const std::string&) override { return std::nullopt; }

private:
    BuildRunner runner_;
    DeviceFiles files_;
};

}  // namespace tolvane::testing
