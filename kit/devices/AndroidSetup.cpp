#include "devices/AndroidSetup.h"

#include "foundation/HostWords.h"
#include "foundation/Localization.h"

namespace tolvane {

std::string AndroidSetup::usbDebuggingSteps(const std::optional<std::string>& maker) {
    const std::string m = maker.value_or("");
    if (m == "samsung")  // Samsung's menu names
        return Localization::lookup(
            "On the phone, open Settings \u203A About phone \u203A Software information and tap Build number seven "
            "times. Then open Settings \u203A Developer options and turn on USB debugging. Tolvane continues on its "
            "own.");
    if (m == "google")  // Pixel's menu names
        return Localization::lookup(
            "On the phone, open Settings \u203A About phone and tap Build number seven times. Then open Settings "
            "\u203A System \u203A Developer options and turn on USB debugging. Tolvane continues on its own.");
    if (m == "xiaomi" || m == "redmi" || m == "poco")  // Xiaomi's menu names
        return Localization::lookup(
            "On the phone, open Settings \u203A About phone and tap OS version seven times. Then open Settings "
            "\u203A Additional settings \u203A Developer options and turn on USB debugging, and USB debugging "
            "(Security settings). Tolvane continues on its own.");
    if (m == "oneplus" || m == "oppo" || m == "realme")  // the menu names these three share
        return Localization::lookup(
            "On the phone, open Settings \u203A About device \u203A Version and tap Build number seven times. Then "
            "open Developer options (Settings \u203A System, or Additional settings) and turn on USB debugging. "
            "Tolvane continues on its own.");
    // Most Android phones' menu names.
    return Localization::lookup(
        "On the phone, open Settings \u203A About phone and tap Build number seven times. Then open Developer "
        "options (in Settings \u203A System on most phones) and turn on USB debugging. Tolvane continues on its "
        "own.");
}

const std::string& AndroidSetup::usbModeSteps() {
    static const std::string text =
        Localization::lookup("Its USB is set to charge only, so " TOLVANE_THIS_COMPUTER
                             " can't reach it. Unlock it, pull down its notifications, tap the "
                             "USB notification (\u201CCharging this device via USB\u201D) and choose USB "
                             "tethering. Tolvane continues on "
                             "its own. To keep it for next time: Settings \u203A Developer options \u203A "
                             "Default USB configuration "
                             "\u203A USB tethering.");
    return text;
}

const std::string& AndroidSetup::inputBlockedSteps() {
    static const std::string text =
        Localization::lookup("The phone refuses touches and keys from " TOLVANE_THIS_COMPUTER
                             ". On Xiaomi, Redmi and POCO phones, open Settings \u203A "
                             "Additional settings \u203A Developer options and turn on USB debugging "
                             "(Security settings) (it asks you to "
                             "sign in to a Mi account). On OPPO, OnePlus and realme phones, turn on "
                             "Developer options \u203A Disable "
                             "permission monitoring. Then click Reconnect.");
    return text;
}

}  // namespace tolvane
