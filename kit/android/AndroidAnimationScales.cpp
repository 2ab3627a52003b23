/*
 * Reads an Android device's three animation scales over its shell, and slows the animations or
 * puts them back. A change runs in a fixed order: read the current scales, remember them before
 * slowing or recall them before restoring, write just those that differ, then read again to see
 * what the device really did. The pure functions work on text and numbers alone, while the class
 * adds the shell and the shared memory keyed by the device's udid.
 */
#include "android/AndroidAnimationScales.h"

#include <algorithm>

#include <fmt/printf.h>

#include "android/AndroidDisplayRotation.h"
#include "android/AndroidSettingsMemory.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

// The position ties everything together: index i here is index i in AnimationScales, in the read
// command and in the written one.
const std::array<const char*, 3> animationScaleKeys = {"window_animation_scale", "transition_animation_scale",
                                                       "animator_duration_scale"};

namespace {

constexpr double scaleReadTimeout = 15;
constexpr double scaleSetTimeout = 20;
constexpr double slowScale = 5;

std::vector<double> asList(const AnimationScales& s) { return {s.begin(), s.end()}; }

bool anySlowed(const AnimationScales& s) {
    // Above 1 counts as slowed, not just 5, so a 1.5 set by hand does too; 0 (off) and 0.5 don't.
    return std::any_of(s.begin(), s.end(), [](double v) { return v > 1; });
}

}  // namespace

std::optional<AnimationScales> animationScales(std::string_view output) {
    std::vector<double> kept;
    for (auto line : text::nonEmptyLines(output)) {
        const auto value = text::trimmedSpacesAndTabs(line);
        if (value == "null")
            kept.push_back(1);
        else if (auto n = finiteNumber(value))
            kept.push_back(*n);
    }
    if (kept.size() < 3) return std::nullopt;
    // Counting from the end drops stray numbers printed earlier: the lines "7", "1", "null", "0.5"
    // keep 7, 1, 1, 0.5 and answer 1, 1, 0.5.
    const auto last = kept.end() - 3;
    return AnimationScales{last[0], last[1], last[2]};
}

std::string animationScaleCommand(const std::vector<double>& current, const std::vector<double>& wanted) {
    std::string command;
    for (std::size_t i = 0; i < 3 && i < current.size() && i < wanted.size(); ++i) {
        if (current[i] == wanted[i]) continue;
        if (!command.empty()) command += "; ";
        // %g writes 5 as "5" and 0.5 as "0.5", without trailing zeros. From 1, 5, 5 to 5, 5, 5 the
        // command holds the window scale alone.
        command += fmt::sprintf("settings put global %s %g", animationScaleKeys[i], wanted[i]);
    }
    return command;
}

std::vector<double> restoredAnimationScales(const std::vector<double>& current,
                                            const std::vector<double>& remembered) {
    std::vector<double> result;
    for (std::size_t i = 0; i < current.size() && i < remembered.size(); ++i)
        result.push_back(current[i] == slowScale ? remembered[i] : current[i]);
    return result;
}

AndroidAnimationSlowing::AndroidAnimationSlowing(Device device)
    : AndroidAnimationSlowing(device, [serial = device.serial, sdk = device.sdk](const std::string& command,
                                                                                 double timeout) {
          return ADB::shell(serial, command, sdk, timeout);
      }) {}

AndroidAnimationSlowing::AndroidAnimationSlowing(Device device, Shell shell)
    : device_(std::move(device)), shell_(std::move(shell)) {}

AnimationScales AndroidAnimationSlowing::readScales(const Shell& shell, double timeout) {
    std::string command;
    // One shell call asks for all three in key order, which is what lets animationScales tell them
    // apart by position.
    for (const auto* key : animationScaleKeys) command += (command.empty() ? "" : "; ") + std::string("settings get global ") + key;
    if (auto scales = animationScales(shell(command, timeout))) return *scales;
    throw TolvaneError::localized(LocalizedString("The device didn't report its animation scales"));
}

bool AndroidAnimationSlowing::slowAnimations() const { return anySlowed(readScales(scaleReadTimeout)); }

bool AndroidAnimationSlowing::setSlowAnimations(bool on) const {
    const auto current = readScales(scaleReadTimeout);
    AnimationScales wanted{};
    if (on) {
        // Has to happen before the new scales are written, after which the device no longer knows
        // the old ones.
        AndroidAnimationScaleMemory::withShared([&](auto& memory) { memory.remember(current, device_.udid); });
        wanted.fill(slowScale);
    } else {
        std::optional<AnimationScales> remembered;
        AndroidAnimationScaleMemory::withShared([&](auto& memory) { remembered = memory.recall(device_.udid); });
        for (std::size_t i = 0; i < 3; ++i) {
            // Scales that aren't slow stay as they are, and a remembered value above 1 is replaced
            // by 1, so restoring can't leave one slow. Current 5, 5, 0.5 with remembered 0.5, 5, 1
            // gives 0.5, 1, 0.5.
            if (current[i] <= 1)
                wanted[i] = current[i];
            else
                wanted[i] = remembered && (*remembered)[i] <= 1 ? (*remembered)[i] : 1;
        }
    }
    const auto command = animationScaleCommand(asList(current), asList(wanted));
    if (!command.empty()) shell_(command, scaleSetTimeout);
    // Comes after the write: if the shell throws, the scales are still remembered for another try.
    if (!on) AndroidAnimationScaleMemory::withShared([&](auto& memory) { memory.forget(device_.udid); });
    // The device's own answer decides, not the success of the command. One scale above 1 is enough
    // for slowed; put back means that none is.
    const bool slowed = anySlowed(readScales(scaleReadTimeout));
    if (on && !slowed) throw TolvaneError::localized(LocalizedString("%@ kept its animations at their speed", {device_.name}));
    if (!on && slowed) throw TolvaneError::localized(LocalizedString("%@ kept its animations slow", {device_.name}));
    return slowed;
}

}  // namespace tolvane
