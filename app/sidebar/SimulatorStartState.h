#pragma once
// What the start screen of a virtual device shows, worked out from the
// device's record and the app model without a widget: whether the device
// counts as starting or as shutting down, which of the screen's states
// applies, the picture's height in an area, the kind line, the note of an
// idle shut-down, and the spring that moves the picture between its sizes.
//
//   const auto facts = SimulatorStartState::read(*model, device);
//   switch (SimulatorStartState::shows(device, facts)) { ... }
#include <optional>
#include <string>

namespace tolvane {

class AppModel;
struct DeviceRecord;

namespace SimulatorStartState {

// What the rules need of the app model for one device.
struct Facts {
    bool starting = false;                 // in simulatorsStarting
    bool stopping = false;                 // in simulatorsStopping
    bool hasSession = false;               // sessions holds the UDID
    bool sessionWaiting = false;           // that session waits for its first picture
    bool canStartEmulators = true;         // the registry's Android list says so
    std::optional<int> idleMinutes;        // the idle shut-down recorded for the UDID
    bool operator==(const Facts&) const = default;
};
Facts read(const AppModel& model, const DeviceRecord& device);

bool isBooting(const DeviceRecord& device, const Facts& facts);
bool isShuttingDown(const DeviceRecord& device, const Facts& facts);
// A television or a headset: drawn wide, so its height follows the width too.
bool isWide(const DeviceRecord& device);

enum class Shows {
    issue,            // a running emulator adb doesn't list
    booting,          // the large booting picture alone
    shuttingDown,     // "Shutting Down…"
    emulatorMissing,  // the Android Emulator program isn't here
    shutDown,         // "Start"
};
Shows shows(const DeviceRecord& device, const Facts& facts);

// The picture's height in an area of `width` by `height` points.
double pictureHeight(bool booting, bool wide, double width, double height);

// "iOS 27.0 Simulator", "Android 16 Emulator"; with no OS version the two
// blanks stay ("iOS  Simulator").
std::string kindLine(const DeviceRecord& device);
// "Shut down after 1 hour unused to free memory." while the app's idle
// shut-down is noted and the device isn't shutting down.
std::optional<std::string> idleNote(const DeviceRecord& device, const Facts& facts);

// The spring the picture grows and shrinks with (response 0.5 s, damping
// 0.85): how far along it is after `seconds`, 0 at the start, settling at 1.
double springProgress(double seconds);
// How long the motion runs before it counts as settled.
inline constexpr double springSeconds = 0.8;

}  // namespace SimulatorStartState

}  // namespace tolvane
