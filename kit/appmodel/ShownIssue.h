#pragma once
// The issue a device shows, from what it is made of: its record, the status
// of its session and whether its newer OS is let be. Needs no model, so it
// runs on any thread (the agent host reads it off the main thread).
#include <optional>

namespace tolvane {

class DeviceIssue;
struct DeviceRecord;
struct EngineStatus;

// None while the session takes input; else the record's own; else, with a
// session (`sessionStatus` not null), the session's; else an Android
// device's missing mirroring server (mirrorServerIssue).
std::optional<DeviceIssue> shownIssue(const DeviceRecord& device, const EngineStatus* sessionStatus,
                                      bool allowsNewerOS);

// An Android device that adb reaches while no file of the screen-mirroring
// server can be found for it: `unknown` with the text that says where to
// put the file, or for an emulator whose process can't be found what to
// set. None for every other device.
std::optional<DeviceIssue> mirrorServerIssue(const DeviceRecord& device);

}  // namespace tolvane
