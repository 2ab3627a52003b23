/*
 * Looks up what to press for a hardware button in one of two fixed tables, one for iPhone and iPad
 * and one for Apple Watch. The single-argument lookups answer nullopt for a button the device
 * lacks; the overload with `onWatch` picks the table and turns that nullopt into an error worded
 * for the agent.
 */
#include "typing/HIDButtons.h"

#include <string>

#include "foundation/TolvaneError.h"

namespace tolvane::HIDButtons {

namespace {

// Used as a usage page, not a usage: HID leaves pages 0xFF00 to 0xFFFF to vendors.
constexpr std::uint32_t watchVendor = 0xFF01;

// Both tables answer nullopt for these buttons. Keep the three in step, since this test picks the
// error text.
bool isRemoteOnly(HardwareButton button) {
    return button == HardwareButton::select || button == HardwareButton::menu;
}

}  // namespace

std::optional<HIDButtonPress> usage(HardwareButton button) {
    switch (button) {
        case HardwareButton::home: return HIDButtonPress{consumerPage, 0x40, 80};
        case HardwareButton::lock: return HIDButtonPress{consumerPage, 0x30, 200};
        case HardwareButton::volumeUp: return HIDButtonPress{consumerPage, 0xE9, 80};
        case HardwareButton::volumeDown: return HIDButtonPress{consumerPage, 0xEA, 80};
        case HardwareButton::mute: return HIDButtonPress{consumerPage, 0xE2, 80};
        case HardwareButton::siri: return HIDButtonPress{consumerPage, 0xCF, 1200};
        case HardwareButton::playPause: return HIDButtonPress{consumerPage, 0xCD, 80};
        case HardwareButton::select:
        case HardwareButton::menu: return std::nullopt;
    }
    // Reached only for a value outside the enumerators. With no default case, the compiler can
    // warn when a new button isn't handled.
    return std::nullopt;
}

std::optional<HIDButtonPress> watchUsage(HardwareButton button) {
    switch (button) {
        // Siri below has the same page and usage, so only the hold time, 80 against 1200 ms, tells
        // the two apart.
        case HardwareButton::home: return HIDButtonPress{consumerPage, 0x40, 80};
        case HardwareButton::lock: return HIDButtonPress{consumerPage, 0x95, 200};
        case HardwareButton::mute: return HIDButtonPress{watchVendor, 0x0200, 80};
        // The watch's Siri is its home usage held long.
        case HardwareButton::siri: return HIDButtonPress{consumerPage, 0x40, 1200};
        case HardwareButton::volumeUp:
        case HardwareButton::volumeDown:
        case HardwareButton::select:
        case HardwareButton::menu:
        case HardwareButton::playPause: return std::nullopt;
    }
    return std::nullopt;
}

HIDButtonPress usage(HardwareButton button, bool onWatch) {
    if (auto entry = onWatch ? watchUsage(button) : usage(button)) return *entry;
    const std::string name(title(button));
    if (isRemoteOnly(button))
        throw TolvaneError(AgentText(name + " is an Apple TV remote's button: " +
                                     (onWatch ? "Apple Watch" : "an iPhone or iPad") +
                                     " has none (tap what you want instead)"),
                           ToolErrorCode::unsupported, false);
    // Only the watch gets here: the iPhone and iPad table lacks just the buttons refused above.
    // Another gap in that table would need its own text.
    throw TolvaneError(AgentText("Apple Watch has no " + name + " button"), ToolErrorCode::unsupported, false);
}

}  // namespace tolvane::HIDButtons
