#pragma once
// Device records of every kind the menus tell apart, as the registry lists
// them: an iPhone, an Apple TV, an Apple Watch, a Vision Pro, an Android
// phone (on USB, or also on Wi-Fi, or with a TV build), an Android emulator
// and an Android TV emulator.
#include <string>

#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"

namespace tolvane::testing {

inline DeviceRecord appleDevice(const std::string& udid, const std::string& deviceClass) {
    DeviceRecord record(udid, deviceClass + " " + udid);
    record.deviceClass = deviceClass;
    return record;
}

inline DeviceRecord menuIPhone(const std::string& udid = "IPHONE-1") { return appleDevice(udid, "iPhone"); }
inline DeviceRecord menuTV() { return appleDevice("TV-1", "AppleTV"); }
inline DeviceRecord menuWatch() { return appleDevice("WATCH-1", "Watch"); }
inline DeviceRecord menuVision() { return appleDevice("VISION-1", "RealityDevice"); }

// A phone with an online USB link, plus an online Wi-Fi link when asked.
inline DeviceRecord menuAndroidPhone(bool wifi = false, bool tvBuild = false, const std::string& id = "PHONE-1") {
    std::vector<AndroidPhone::Link> links{{true, "USB-SERIAL", AndroidPhone::State::online}};
    if (wifi) links.push_back({false, "10.0.0.7:5555", AndroidPhone::State::online});
    AndroidPhone phone(id, links);
    phone.model = "Pixel 9";
    phone.tvBuild = tvBuild;
    return DeviceRecord(phone);
}

inline DeviceRecord menuEmulator(bool tv = false) {
    AndroidEmulator emulator;
    emulator.avdName = tv ? "Television_API_35" : "Pixel_9_API_35";
    emulator.name = tv ? "Television" : "Pixel 9";
    emulator.isAndroidTV = tv;
    return DeviceRecord(emulator);
}

}  // namespace tolvane::testing
