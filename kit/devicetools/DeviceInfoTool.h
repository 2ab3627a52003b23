#pragma once
// get_device_info: one device described in labelled lines (name, model, OS,
// connection, screen, engine and mirror, lock state, Android facts, radios
// and, on request, its settings), or its battery and storage read from the
// device itself.
#include <string>

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// The engine's label: "watchOS Simulator", "tvOS Simulator" or "visionOS
// Simulator" for a simulator engine driving a simulator of that platform;
// otherwise the engine kind's label ("iOS Simulator", "Native (iOS 27)",
// "Android (adb)").
std::string engineName(const DeviceEngine& engine, const DeviceRecord& device);

}  // namespace TolvaneTools
}  // namespace tolvane
