#pragma once
// The three global animation scale settings of an Android device: reading
// them, slowing animations down (all at 5) and putting them back, with the
// scales from before the first slowing kept in AndroidAnimationScaleMemory.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/ADB.h"

namespace tolvane {

// Window, transition and animator scale, always in this order.
extern const std::array<const char*, 3> animationScaleKeys;

using AnimationScales = std::array<double, 3>;

// The last three lines that are a number or "null" (never set: 1).
std::optional<AnimationScales> animationScales(std::string_view output);
// "settings put global" for each scale whose wanted value differs, joined
// with "; "; empty when none differs.
std::string animationScaleCommand(const std::vector<double>& current, const std::vector<double>& wanted);
// The remembered value where the current one is still exactly 5, else the
// current one.
std::vector<double> restoredAnimationScales(const std::vector<double>& current,
                                            const std::vector<double>& remembered);

// One device's animation speed. The shell runs a line on the device with a
// time-out and answers its output, or throws the adb failure.
class AndroidAnimationSlowing {
public:
    using Shell = std::function<std::string(const std::string& command, double timeout)>;

    struct Device {
        std::string serial;
        std::string udid;  // keys the memory
        std::string name;  // in messages
        AndroidSDK sdk;
    };

    explicit AndroidAnimationSlowing(Device device);
    AndroidAnimationSlowing(Device device, Shell shell);

    // The three scales read through the shell; "The device didn't report
    // its animation scales" when fewer than three are readable.
    static AnimationScales readScales(const Shell& shell, double timeout);
    AnimationScales readScales(double timeout) const { return readScales(shell_, timeout); }

    // Whether any scale is above 1.
    bool slowAnimations() const;
    // Slows (all at 5) or puts back; answers the state read afterwards.
    bool setSlowAnimations(bool on) const;

private:
    Device device_;
    Shell shell_;
};

}  // namespace tolvane
