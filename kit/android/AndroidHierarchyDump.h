#pragma once
// One Android device's view hierarchy as UI Automator XML: through the
// device-side helper when it works there, else through "uiautomator dump",
// which refuses a screen that never goes idle. Keeps the helper's copy on
// the device and gives up on the helper for good once the device shows it
// can't run it. The engine of the device owns one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "android/ADB.h"
#include "foundation/Lock.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

class AndroidHierarchyDump {
public:
    struct Device {
        std::string serial;
        std::string logTag;   // "[" + tag + "]" names the device in log lines
        AndroidSDK sdk;
        // The helper jar on this host; none: uiautomator only.
        std::optional<std::filesystem::path> helperJar;
        // Media time of the last frame the mirror showed, 0 when none.
        std::function<double()> lastFrame;
    };

    // A reading that holds no hierarchy.
    class ScreenNotDescribed : public TolvaneError {
    public:
        using TolvaneError::TolvaneError;
    };

    struct Copy {
        std::string path;     // on the device
        bool pushed = false;  // this call pushed it
    };
    struct Output {
        std::vector<std::uint8_t> bytes;
        bool fromHelper = false;
    };

    explicit AndroidHierarchyDump(Device device);

    // The device's copy of the helper jar, pushed under a new name when this
    // dump has none yet. Throws the push's failure, and a cancellation error
    // when the dump was stopped during the push (the new copy is removed).
    Copy installHelperJar(const std::filesystem::path& jar);
    // One reading of the screen: the helper's answer, or uiautomator's.
    Output readHierarchyOutput();
    // The screen's XML, from "<?xml" to the end of "</hierarchy>". Retries
    // uiautomator's "null root node" twice; throws ScreenNotDescribed when
    // no reading holds a hierarchy.
    std::vector<std::uint8_t> dumpHierarchy();
    // Marks the dump stopped and removes the device's copy of the helper.
    void stop();
    // Forgets the device's copy when it is still the one at `path` (the
    // device lost it), so that the next install pushes a fresh one.
    void forgetCopy(const std::string& path);

    // The state readings keep, for the engine's status and for tests.
    bool helperGivenUp() const;
    std::int64_t helperMisses() const;
    std::optional<std::string> helperCopy() const;

private:
    std::vector<std::uint8_t> execOut(const std::string& command) const;
    void remove(const std::string& path) const;
    std::string tag() const { return "[" + device_.logTag + "] "; }

    const Device device_;
    mutable UnfairLock lock_;
    std::optional<std::string> copy_;  // guarded by lock_
    bool unsupported_ = false;         // guarded by lock_
    std::int64_t misses_ = 0;          // guarded by lock_
    bool stopped_ = false;             // guarded by lock_
};

}  // namespace tolvane
