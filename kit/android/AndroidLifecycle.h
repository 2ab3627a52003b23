#pragma once
// How the app starts, waits for and stops Android emulators and restarts
// adb. The emulator's UDID everywhere in the app is the name of its Android
// virtual device (AVD). Every operation blocks: call them off the main thread.
#include <optional>
#include <string>

namespace tolvane {

class AndroidLifecycle {
public:
    virtual ~AndroidLifecycle() = default;
    // Launches the emulator of this AVD; true when this call launched it.
    virtual bool start(const std::string& avd) = 0;
    // Waits (at most `timeout` seconds) until the emulator has booted and
    // answers its adb serial; throws on time-out and on cancellation.
    virtual std::string waitUntilBooted(const std::string& avd, double timeout) = 0;
    // Stops the emulator of this AVD (through its adb serial when known) and
    // checks that it went away. Blocks; throws when it doesn't stop.
    virtual void shutdown(const std::string& avd, const std::optional<std::string>& serial) = 0;
    // Kills the adb server and starts it again.
    virtual void restartADB() = 0;
};

}  // namespace tolvane
