#pragma once
// The HID usages of the hardware buttons of iPhone, iPad and Apple Watch, and
// how long a press holds each down. Pure functions over fixed tables; any
// thread.
#include <cstdint>
#include <optional>

#include "engine/HardwareButton.h"

namespace tolvane {

struct HIDButtonPress {
    std::uint32_t usagePage = 0;
    std::uint32_t usage = 0;
    std::uint64_t holdMilliseconds = 0;
    bool operator==(const HIDButtonPress&) const = default;
};

namespace HIDButtons {

// The consumer page, and the usage on it that shows or hides the on-screen
// keyboard (a hardware keyboard's Eject key).
inline constexpr std::uint32_t consumerPage = 0x0C;
inline constexpr std::uint32_t keyboardToggleUsage = 0xB8;

// The button on an iPhone or iPad; none when they have no such button.
std::optional<HIDButtonPress> usage(HardwareButton button);
// The button on an Apple Watch; none when it has no such button.
std::optional<HIDButtonPress> watchUsage(HardwareButton button);
// The entry of the device's table. Throws TolvaneError (no tool error code)
// for a button the device lacks.
HIDButtonPress usage(HardwareButton button, bool onWatch);

}  // namespace HIDButtons
}  // namespace tolvane
