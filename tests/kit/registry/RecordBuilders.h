/*
 * Makes ready device values from fixed sample data, so that a test spells out only the fields it
 * is about. What is not a parameter describes a healthy device: connected, paired, unlocked. The
 * functions share no state, but an identifier fixed here repeats from call to call. For an Android
 * phone the links come first: usbLink and wifiLink make them, and phone takes the list.
 */
#pragma once
// Small makers of device records and their parts for the registry tests.
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "support/SampleUdids.h"

namespace tolvane::testing {

// The records' identifiers, in order.
inline std::vector<std::string> udidsOf(const std::vector<DeviceRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.udid.text());
    return out;
}

// The UDID is fixed, so a list of two different simulators needs one of them changed by the
// caller. osVersion stays 27.0 whatever runtime is passed.
inline SimulatorInfo simulatorInfo(std::optional<std::string> productFamily, std::optional<std::string> model,
                                   std::string runtime = "com.apple.CoreSimulator.SimRuntime.iOS-27-0",
                                   SimulatorState state = SimulatorState::booted) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier("5D1A4B9E-7C3F-4E21-9A0B-2F6C8D1E3A57");
    info.name = "Test Simulator";
    info.state = state;
    info.deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.Test";
    info.runtimeIdentifier = std::move(runtime);
    info.osVersion = "27.0";
    info.modelIdentifier = std::move(model);
    info.productFamily = std::move(productFamily);
    return info;
}

// Another state does not clear the serial: an emulator meant to have none needs nullopt passed for
// it.
inline AndroidEmulator emulator(std::optional<std::string> deviceName = "pixel_9",
                                AndroidEmulator::State state = AndroidEmulator::State::booted,
                                std::optional<std::string> serial = "emulator-5554") {
    AndroidEmulator emu;
    emu.avdName = "Pixel_9_API_35";
    emu.name = "Pixel 9 API 35";
    emu.deviceName = std::move(deviceName);
    emu.osVersion = "15";
    emu.state = state;
    emu.serial = std::move(serial);
    return emu;
}

// The first value of the Link tells USB from Wi-Fi. The state leads the parameters because it has
// no default, though the Link takes it last.
inline AndroidPhone::Link usbLink(AndroidPhone::State state, std::optional<std::string> serial = "R5CT1234ABC") {
    return {true, std::move(serial), state};
}

inline AndroidPhone::Link wifiLink(AndroidPhone::State state,
                                   std::optional<std::string> serial = "192.168.1.23:5555") {
    return {false, std::move(serial), state};
}

inline AndroidPhone phone(std::vector<AndroidPhone::Link> links) {
    // The same text as usbLink's default serial, so a phone and its default USB link agree; change
    // both together.
    AndroidPhone p("R5CT1234ABC", std::move(links));
    p.model = "SM-S938B";
    p.brand = "samsung";
    p.androidVersion = "15";
    return p;
}

// A real Apple device attached by USB unless told otherwise.
inline DeviceRecord realDevice(std::string productType, std::string deviceClass,
                               std::optional<std::string> osVersion = "27.0",
                               std::optional<std::int64_t> usbID = 3) {
    DeviceRecord record(labPhoneUdid, "Lab iPhone");
    record.productType = std::move(productType);
    record.deviceClass = std::move(deviceClass);
    record.osVersion = std::move(osVersion);
    record.usbDeviceID = usbID;
    return record;
}

// A device as CoreDevice lists it: paired, connected and reached by
// `transport`, named "Desk " and its device type.
inline CoreDeviceInfo listedDevice(std::string udid, std::string deviceType, std::string transport = "localNetwork") {
    CoreDeviceInfo info;
    info.udid = DeviceIdentifier(std::move(udid));
    // Built before deviceType is moved from below, since its text may be gone after the move.
    info.name = "Desk " + deviceType;
    info.osVersion = "27.0";
    info.deviceType = std::move(deviceType);
    info.paired = true;
    info.transport = std::move(transport);
    info.state = "connected";
    return info;
}

// With nullopt the probe says nothing about Wi-Fi connections, which is not the same as false,
// where they are known to be off.
inline DeviceProbe probe(std::optional<bool> wifi = std::nullopt) {
    DeviceProbe p;
    p.connected = true;
    p.paired = true;
    p.trusted = true;
    p.locked = false;
    p.developerMode = true;
    p.wifiConnections = wifi;
    return p;
}

}  // namespace tolvane::testing
