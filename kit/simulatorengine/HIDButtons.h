#pragma once
// The HID usage of a hardware button on an iPhone, iPad or Apple Watch
// simulator, and how long a press holds it down.
#include <cstdint>

#include "engine/HardwareButton.h"

namespace tolvane {

struct HIDButtonPress {
    std::uint32_t usagePage = 0;
    std::uint32_t usage = 0;
    int holdMilliseconds = 0;
    bool operator==(const HIDButtonPress&) const = default;
};

namespace HIDButtons {

// Throws TolvaneError (no tool error code) for a button the device lacks.
HIDButtonPress press(HardwareButton button, bool isWatch);

}  // namespace HIDButtons
}  // namespace tolvane
