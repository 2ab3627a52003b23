#pragma once
// How the app starts, waits for and stops Android emulators and restarts
// adb. The emulator's UDID everywhere in the app is the name of its Android
// virtual device (AVD). Every operation blocks and throws; call it off the
// main loop.
#include <optional>
#include <string>

namespace tolvane {

class AndroidLifecycle {
public:
    virtual ~AndroidLifecycle() = default;
    // Launches the emulator of this AVD. True when this call launched it and
    // it still ran a few seconds later; false when adb lists an emulator of
    // this AVD that this call did not launch.
    virtual bool start(const std::string& avd) = 0;
    // Whether an emulator of this AVD that this lifecycle launched runs now
    // (false where it keeps no such note): what a start cut short leaves.
    virtual bool runsAsLaunched(const std::string& avd) const {
        (void)avd;
        return false;
    }
    // Waits until the emulator of this AVD has booted, at most `timeout`
    // seconds; its adb serial ("emulator-<console port>").
    virtual std::string waitUntilBooted(const std::string& avd, double timeout) = 0;
    // Stops the emulator of this AVD (through its adb serial when known) and
    // checks that it went away. Throws when it doesn't stop.
    virtual void shutdown(const std::string& avd, const std::optional<std::string>& serial) = 0;
    // Kills the adb server and starts it again.
    virtual void restartADB() = 0;
};

}  // namespace tolvane
