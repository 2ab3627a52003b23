/*
 * Looks up the HID page, usage and hold time in milliseconds for a button, in one table for Apple
 * Watch and another for iPhone and iPad. Select and menu are turned away before either table is
 * reached, and a button without a row throws instead of giving an empty press.
 */
#include "simulatorengine/HIDButtons.h"

#include <string>

#include "foundation/TolvaneError.h"

namespace tolvane::HIDButtons {

namespace {
constexpr std::uint32_t consumer = 0x0C;
constexpr std::uint32_t watchVendor = 0xFF01;
}  // namespace

HIDButtonPress press(HardwareButton button, bool isWatch) {
    const std::string name(title(button));
    if (button == HardwareButton::select || button == HardwareButton::menu)
        throw TolvaneError(AgentText(name + " is an Apple TV remote's button: " +
                                     (isWatch ? "Apple Watch" : "an iPhone or iPad") +
                                     " has none (tap what you want instead)"));
    if (isWatch) {
        switch (button) {
            case HardwareButton::home: return {consumer, 0x40, 80};
            case HardwareButton::lock: return {consumer, 0x95, 200};
            case HardwareButton::mute: return {watchVendor, 0x20, 80};
            // Siri is the same usage as home here; only the hold of 1200 ms instead of 80 tells
            // them apart.
            case HardwareButton::siri: return {consumer, 0x40, 1200};
            default: throw TolvaneError(AgentText("Apple Watch has no " + name + " button"));
        }
    }
    switch (button) {
        case HardwareButton::home: return {consumer, 0x40, 80};
        case HardwareButton::lock: return {consumer, 0x30, 200};
        case HardwareButton::volumeUp: return {consumer, 0xE9, 80};
        case HardwareButton::volumeDown: return {consumer, 0xEA, 80};
        case HardwareButton::mute: return {consumer, 0xE2, 80};
        case HardwareButton::siri: return {consumer, 0xCF, 1200};
        case HardwareButton::playPause: return {consumer, 0xCD, 80};
        // Leaves the switch for the throw below, so a new HardwareButton without a row is reported
        // as lacking.
        default: break;
    }
    throw TolvaneError(AgentText("An iPhone or iPad has no " + name + " button"));
}

}  // namespace tolvane::HIDButtons
