#pragma once
// Device identifiers that many tests use, defined once so that every test
// file can name the same device.
#include <string>

namespace tolvane::testing {

// A real phone on USB.
inline const std::string labPhoneUdid = "00008110-001A2B3C4D5E601E";
// A simulator.
inline const std::string simulatorUdid = "5B1E3C59-0B7C-4E3B-9A51-3C0F2F0E9D11";
// A phone simulator and the watch simulator paired with it.
inline const std::string pairedPhoneSimulatorUdid = "0D4A6C8E-1F2B-4A3C-9D5E-7F8091A2B3C4";
inline const std::string pairedWatchSimulatorUdid = "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF";

}  // namespace tolvane::testing
