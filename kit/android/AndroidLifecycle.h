#pragma once
// How the app stops Android emulators. The emulator's UDID everywhere in the
// app is the name of its Android virtual device (AVD).
#include <optional>
#include <string>

namespace tolvane {

class AndroidLifecycle {
public:
    virtual ~AndroidLifecycle() = default;
    // Stops the emulator of this AVD (through its adb serial when known) and
    // checks that it went away. Blocks; throws when it doesn't stop.
    virtual void shutdown(const std::string& avd, const std::optional<std::string>& serial) = 0;
};

}  // namespace tolvane
