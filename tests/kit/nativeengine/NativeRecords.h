/*
 * Builds a phone, a watch and a TV record, each returned by value so that a test can change its
 * own without affecting another's. The watch and the TV also get a default status of their kind,
 * which the phone's record leaves unset.
 */
#pragma once
// Records of real devices of each kind for the engine's tests.
#include "devices/DeviceRecord.h"
#include "devices/TVStatus.h"
#include "devices/WatchStatus.h"

namespace tolvane::testing {

inline DeviceRecord nativePhone() {
    DeviceRecord record("00008140-001A2B3C4D5E6F70", "Desk iPhone");
    record.productType = "iPhone18,3";
    record.deviceClass = "iPhone";
    return record;
}

inline DeviceRecord nativeWatch() {
    DeviceRecord record("00008310-0001A2B3C4D5E6F7", "Wrist Watch");
    record.productType = "Watch7,2";
    record.deviceClass = "Watch";
    record.watch = WatchStatus{};
    return record;
}

inline DeviceRecord nativeTV() {
    DeviceRecord record("6b3c1e0f2a9d4c7e8f1a2b3c4d5e6f70a1b2c3d4", "Den TV");
    record.productType = "AppleTV14,1";
    record.deviceClass = "AppleTV";
    record.tv = TVStatus{};
    return record;
}

}  // namespace tolvane::testing
