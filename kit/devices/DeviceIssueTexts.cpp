// The words of every device issue: its sidebar label, the heading of the
// issue view, the hint that tells the user or the agent what to do on that
// kind of device, its icon, and the warning before a device is unpaired.
//
// Every text is keyed by its English form with "%@" for what is inserted, so
// translators see whole sentences; names are inserted as they stand.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/AndroidSetup.h"
#include "devices/BridgeFailureText.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/HostWords.h"
#include "foundation/TolvaneError.h"

namespace tolvane {
namespace {

using Case = DeviceIssue::Case;
using Activity = DeviceIssue::Activity;

AgentText phrase(const char* english, std::vector<std::string> args = {}) {
    return AgentText::resolve(LocalizedString(english, std::move(args)));
}

// Labels are the device's status line in the sidebar.
AgentText sidebarStatus(const char* english, std::vector<std::string> args = {}) {
    return phrase(english, std::move(args));
}

std::string number(long long value) { return std::to_string(value); }

// The Xcode a device needs for its developer tools: the one of its own OS
// major version, the supported one when the version says nothing.
long long xcodeFor(const DeviceRecord& device) {
    if (!device.osVersion) return DeviceSupport::newestMajor;
    return DeviceSupport::majorVersion(*device.osVersion).value_or(DeviceSupport::newestMajor);
}

// The maker whose menu names the USB-debugging steps use.
std::optional<std::string> makerOf(const DeviceRecord& device) {
    if (!device.androidPhone) return std::nullopt;
    return device.androidPhone->maker();
}

AgentText osTooOldHint(const DeviceRecord& device) {
    const auto platform = device.platformName();
    const auto major = number(DeviceSupport::minimumMajor);
    if (device.isSimulator()) {
        if (DeviceSupport::article(platform) == "a")
            return phrase("Tolvane needs %@ %@ or later. Add a simulator with a %@ %@ runtime (+ \u203A New Simulator; "
                        "runtimes are in Xcode \u203A Settings \u203A Components).",
                        {platform, major, platform, major});
        return phrase("Tolvane needs %@ %@ or later. Add a simulator with an %@ %@ runtime (+ \u203A New Simulator; "
                    "runtimes are in Xcode \u203A Settings \u203A Components).",
                    {platform, major, platform, major});
    }
    if (device.isTV())
        return phrase("Tolvane needs tvOS %@ or later. Update the Apple TV in Settings \u203A System \u203A Software "
                    "Updates.",
                    {major});
    if (device.isWatch())
        return phrase("Tolvane needs watchOS %@ or later. Update the watch in the Watch app on its iPhone (General "
                    "\u203A Software Update).",
                    {major});
    return phrase("Tolvane needs %@ %@ or later. Update the %@ in Settings \u203A General \u203A Software Update.",
                {platform, major, device.kindName()});
}

AgentText unknownHint(const DeviceIssue& issue, const DeviceRecord& device) {
    // A message from the device or the bridge is passed on as it is.
    if (!issue.text().empty()) return AgentText(issue.text());
    if (device.isSimulator()) return phrase("Shut the simulator down and start it again, then reconnect.");
    if (device.isWatch())
        return phrase("Wake %@, keep it near " TOLVANE_THIS_COMPUTER " on the same Wi-Fi, then reconnect.",
                      {device.name});
    if (device.tv)
        return phrase("Wake %@ with its remote, check that it's on the same network as " TOLVANE_THIS_COMPUTER
                      ", then reconnect.",
                      {device.name});
    if (!device.isUSB())
        return phrase("Restart the %@, or connect it with a cable, then reconnect.", {device.kindName()});
    return phrase("Unplug the %@ and plug it back in, or restart it, then reconnect.", {device.kindName()});
}

// With the command that restarts the adb server from a terminal, when known.
AgentText emulatorNotInADBHint(const std::string& why, const std::string& restart) {
    if (!restart.empty())
        return phrase("It's running, but %@. Restart adb to have it find the emulator again (in a terminal: %@): "
                      "Android Studio reconnects by itself.",
                      {why, restart});
    return phrase("It's running, but %@. Restart adb to have it find the emulator again: Android Studio reconnects "
                  "by itself.",
                  {why});
}

AgentText notTrustedHint(const DeviceRecord& device) {
    if (device.isWatch())
        return phrase("Pair %@ with " TOLVANE_THIS_COMPUTER
                      " again in Xcode's Device Hub, then click Reconnect.",
                      {device.name});
    if (device.tv)
        return phrase("Pair %@ with " TOLVANE_THIS_COMPUTER
                      " again: on the Apple TV, open Settings \u203A Remotes and Devices \u203A "
                      "Remote App and Devices and leave that screen open, then click Pair.",
                      {device.name});
    if (!device.isUSB())
        return phrase("Plug %@ into " TOLVANE_THIS_COMPUTER ", unlock it, tap Trust and enter its passcode.",
                      {device.name});
    return phrase("Unlock %@, tap Trust and enter its passcode. No prompt? Unplug the cable and plug it back in.",
                {device.name});
}

AgentText noDeveloperDiskImageHint(const DeviceRecord& device) {
    if (device.isTV())
        return phrase("Apple TV connects to " TOLVANE_THIS_COMPUTER
                      " through Xcode. Install Xcode %@ or later with its tvOS platform, "
                      "open it once, then click Reconnect.",
                      {number(DeviceSupport::newestMajor)});
    if (device.isWatch())
        return phrase("Apple Watch connects to " TOLVANE_THIS_COMPUTER
                      " through Xcode. Install Xcode %@ or later, open it once, then "
                      "pair the watch in its Device Hub.",
                      {number(DeviceSupport::newestMajor)});
    return phrase("Mirroring needs Apple's developer tools from Xcode. Install Xcode %@ or later, open it once, then "
                "click Reconnect.",
                {number(xcodeFor(device))});
}

}  // namespace

AgentText DeviceIssue::label(const DeviceRecord& device) const {
    const auto platform = device.platformName();
    switch (kind_) {
        case Case::osTooOld: return sidebarStatus("%@ %@ Not Supported", {platform, version()});
        case Case::osTooNew: return sidebarStatus("%@ %@ Not Supported Yet", {platform, version()});
        case Case::busy:
            switch (activity_.value_or(Activity::other)) {
                case Activity::cameraOrMicrophone: return sidebarStatus("Camera or Mic in Use");
                case Activity::call: return sidebarStatus("On a Call");
                case Activity::assistant: return sidebarStatus("Siri Is Active");
                case Activity::other: return sidebarStatus("Busy");
            }
            return sidebarStatus("Busy");
        case Case::emulatorNotInADB: return sidebarStatus("Not Listed by adb");
        case Case::unknown: return sidebarStatus("Can't Connect");
        case Case::notTrusted: return sidebarStatus("Not Trusted");
        case Case::locked: return sidebarStatus("Locked");
        case Case::developerModeOff: return sidebarStatus("Developer Mode Off");
        case Case::noDeveloperDiskImage: return sidebarStatus("Needs Xcode");
        case Case::usbDebuggingOff: return sidebarStatus("USB Debugging Off");
        case Case::androidUSBDataOff: return sidebarStatus("Charging Only");
        case Case::usbDebuggingNotAllowed: return sidebarStatus("Not Allowed");
        case Case::androidToolsMissing: return sidebarStatus("Needs Android Tools");
        case Case::androidOffline: return sidebarStatus("Offline");
        case Case::androidInputBlocked: return sidebarStatus("Control Blocked");
        case Case::watchNotPaired: return sidebarStatus("Not Paired");
        case Case::watchNotNearby: return sidebarStatus("Not Nearby");
        case Case::tvNotPaired: return sidebarStatus("Not Paired");
        case Case::tvNotReachable: return sidebarStatus("Not Reachable");
        case Case::networkDeviceNotPaired: return sidebarStatus("Not Paired");
    }
    return sidebarStatus("Can't Connect");
}

AgentText DeviceIssue::title(const DeviceRecord& device) const {
    const auto& name = device.name;
    switch (kind_) {
        case Case::osTooOld: return phrase("%@ %@ Is Too Old", {device.platformName(), version()});
        case Case::osTooNew: return phrase("%@ %@ Isn't Supported Yet", {device.platformName(), version()});
        case Case::busy:
            switch (activity_.value_or(Activity::other)) {
                case Activity::cameraOrMicrophone: return phrase("%@'s Camera or Microphone Is in Use", {name});
                case Activity::call: return phrase("%@ Is on a Call", {name});
                case Activity::assistant: return phrase("Siri Is Active on %@", {name});
                case Activity::other: return phrase("%@ Isn't Sharing Its Screen Right Now", {name});
            }
            return phrase("%@ Isn't Sharing Its Screen Right Now", {name});
        case Case::emulatorNotInADB: return phrase("adb Doesn't List %@", {name});
        case Case::unknown: return phrase("Can't Connect to %@", {name});
        case Case::notTrusted:
            return phrase("Trust " TOLVANE_THIS_COMPUTER_TITLE " on %@", {name});
        case Case::locked: return phrase("%@ Is Locked", {name});
        case Case::developerModeOff: return phrase("Turn On Developer Mode");
        case Case::noDeveloperDiskImage: return phrase("Install Xcode");
        case Case::usbDebuggingOff: return phrase("Turn On USB Debugging");
        case Case::androidUSBDataOff: return phrase("Choose USB Tethering on %@", {name});
        case Case::usbDebuggingNotAllowed: return phrase("Allow USB Debugging on %@", {name});
        case Case::androidToolsMissing: return phrase("Install Android's Platform Tools");
        case Case::androidOffline: return phrase("%@ Is Offline", {name});
        case Case::androidInputBlocked:
            return phrase("Let " TOLVANE_THIS_COMPUTER_TITLE " Control %@", {name});
        case Case::watchNotPaired:
            return phrase("Pair %@ With " TOLVANE_THIS_COMPUTER_TITLE, {name});
        case Case::watchNotNearby: return phrase("%@ Isn't Nearby", {name});
        case Case::tvNotPaired:
            return phrase("Pair %@ With " TOLVANE_THIS_COMPUTER_TITLE, {name});
        case Case::tvNotReachable: return phrase("%@ Isn't Reachable", {name});
        case Case::networkDeviceNotPaired:
            return phrase("This Device Isn't Paired With " TOLVANE_THIS_COMPUTER_TITLE);
    }
    return phrase("Can't Connect to %@", {name});
}

AgentText DeviceIssue::hint(const DeviceRecord& device) const {
    const auto& name = device.name;
    switch (kind_) {
        case Case::osTooOld: return osTooOldHint(device);
        case Case::osTooNew:
            return phrase("This version of Tolvane supports up to %@ %@. Check for a Tolvane update, or try anyway.",
                        {device.platformName(), number(DeviceSupport::newestMajor)});
        case Case::busy:
            switch (activity_.value_or(Activity::other)) {
                case Activity::cameraOrMicrophone:
                    return phrase("iOS doesn't share the screen while the camera or microphone is in use. Close the "
                                "Camera (or the app using the camera or microphone) on %@.",
                                {name});
                case Activity::call:
                    return phrase("iOS doesn't share the screen during a call (phone, FaceTime or a calling app like "
                                "WhatsApp). End the call on %@.",
                                {name});
                case Activity::assistant: return phrase("Dismiss Siri on %@.", {name});
                case Activity::other: break;
            }
            return phrase("%@ doesn't allow screen sharing right now: %@", {name, text_});
        case Case::emulatorNotInADB: return emulatorNotInADBHint(text_, command_);
        case Case::unknown: return unknownHint(*this, device);
        case Case::notTrusted: return notTrustedHint(device);
        case Case::locked: return phrase("Unlock %@. Tolvane continues on its own.", {name});
        case Case::developerModeOff:
            if (device.isTV())
                return phrase("On the Apple TV, open Settings \u203A Privacy & Security \u203A Developer Mode, turn it "
                            "on and restart. Tolvane continues on its own.");
            return phrase("On the %@, open Settings \u203A Privacy & Security \u203A Developer Mode, turn it on and "
                        "restart.",
                        {device.kindName()});
        case Case::noDeveloperDiskImage: return noDeveloperDiskImageHint(device);
        // The Android walkthroughs come already in the user's language.
        case Case::usbDebuggingOff: return AgentText(AndroidSetup::usbDebuggingSteps(makerOf(device)));
        case Case::androidUSBDataOff: return AgentText(AndroidSetup::usbModeSteps());
        case Case::usbDebuggingNotAllowed:
            if (!device.isUSB())
                return phrase("Unlock %@ and tap Allow in \u201CAllow USB debugging?\u201D: it asks for " TOLVANE_THIS_COMPUTER
                              " over Wi-Fi too. No prompt? Connect it with a cable.",
                              {name});
            return phrase("Unlock %@ and tap Allow in \u201CAllow USB debugging?\u201D (tick Always allow from this "
                        "computer). No prompt? Unplug the cable and plug it back in.",
                        {name});
        case Case::androidToolsMissing:
            return phrase("Tolvane talks to Android phones through adb, part of Google's Android SDK Platform Tools "
                        "(about 15 MB). Tolvane downloads them for you.");
        case Case::androidOffline:
            if (!device.isUSB())
                return phrase("Check that %@ is on the same Wi-Fi as " TOLVANE_THIS_COMPUTER
                              ", or connect it with a cable.",
                              {name});
            return phrase("Unplug %@ and plug it back in, or restart it.", {name});
        case Case::androidInputBlocked: return AgentText(AndroidSetup::inputBlockedSteps());
        case Case::watchNotPaired:
            return phrase("Apple Watch connects over Wi-Fi once Xcode pairs with it. On the watch, open Settings \u203A "
                        "Privacy & Security \u203A Developer Mode. In Xcode's Device Hub, pair the nearby watch and "
                        "enter the code it shows.");
        case Case::watchNotNearby:
            return phrase("%@ must be nearby to connect with " TOLVANE_THIS_COMPUTER
                          ": awake, unlocked and on the same Wi-Fi. On its "
                          "charger it keeps its Wi-Fi on.",
                          {name});
        case Case::tvNotPaired:
            return phrase("On the Apple TV, open Settings \u203A Remotes and Devices \u203A Remote App and Devices and "
                        "leave that screen open. Then click Pair and enter the code the TV shows.");
        case Case::tvNotReachable:
            return phrase(
                "Wake %@ with its remote and check that it's on the same network as " TOLVANE_THIS_COMPUTER
                " (Wi-Fi or "
                "Ethernet). Tolvane connects on its own.",
                {name});
        case Case::networkDeviceNotPaired:
            return phrase("An Apple TV? On it, open Settings \u203A Remotes and Devices \u203A Remote App and Devices and "
                        "leave that screen open, then click Pair Apple TV. An iPhone or iPad pairs over its cable.");
    }
    return unknownHint(DeviceIssue::unknown(""), device);
}

std::string DeviceIssue::symbolName() const {
    switch (kind_) {
        case Case::osTooOld:
        case Case::osTooNew: return "exclamationmark.arrow.trianglehead.2.clockwise.rotate.90";
        case Case::busy:
            switch (activity_.value_or(Activity::other)) {
                case Activity::cameraOrMicrophone: return "camera.fill";
                case Activity::call: return "phone.fill";
                case Activity::assistant: return "waveform";
                case Activity::other: return "hourglass";
            }
            return "hourglass";
        case Case::emulatorNotInADB: return "cable.connector.slash";
        case Case::unknown: return "exclamationmark.triangle.fill";
        case Case::notTrusted: return "lock.shield";
        case Case::locked: return "lock.fill";
        case Case::developerModeOff: return "hammer.fill";
        case Case::noDeveloperDiskImage: return "arrow.down.app";
        case Case::usbDebuggingOff: return "hammer.fill";
        case Case::androidUSBDataOff: return "powerplug";
        case Case::usbDebuggingNotAllowed: return "lock.shield";
        case Case::androidToolsMissing: return "arrow.down.app";
        case Case::androidOffline: return "cable.connector.slash";
        case Case::androidInputBlocked: return "hand.raised.fill";
        case Case::watchNotPaired: return "applewatch.radiowaves.left.and.right";
        case Case::watchNotNearby: return "applewatch.slash";
        case Case::tvNotPaired: return "appletv";
        case Case::tvNotReachable: return "wifi.slash";
        case Case::networkDeviceNotPaired: return "appletv";
    }
    return "exclamationmark.triangle.fill";
}

AgentText DeviceRecord::unpairMessage() const {
    if (tv)
        return phrase("%@ will stop trusting " TOLVANE_THIS_COMPUTER
                      ", so Tolvane and Xcode can't use it. To use it again, pair it with "
                      "the code it shows (+ \u203A Pair Apple TV\u2026).",
                      {name});
    if (watch)
        return phrase("%@ will stop trusting " TOLVANE_THIS_COMPUTER
                      ", so Tolvane and Xcode can't use it. To use it again, pair it in "
                      "Xcode's Device Hub.",
                      {name});
    if (isUSB())
        return phrase("%@ will stop trusting " TOLVANE_THIS_COMPUTER
                      ", so Tolvane and the file manager can't use it until you tap Trust on "
                      "it again.",
                      {name});
    return phrase("%@ will stop trusting " TOLVANE_THIS_COMPUTER
                  " and leave the list. To use it again, plug it into " TOLVANE_THIS_COMPUTER
                  " and tap "
                  "Trust on it.",
                  {name});
}

std::string DeviceIssue::notReadyText(const DeviceRecord& device) const {
    if (is(Case::unknown)) return BridgeFailureText::notReady(device.name, text());
    auto hinted = hint(device).english;
    const std::string prefix = device.name + " isn't ready (" + label(device).english + "). ";
    switch (kind()) {
        case Case::osTooOld:
        case Case::osTooNew:
        case Case::emulatorNotInADB:
        case Case::noDeveloperDiskImage:
        case Case::androidToolsMissing:
        case Case::androidInputBlocked:
            return prefix + hinted + " Ask the user to do this, then retry.";
        default: {
            // A hint that already says Tolvane goes on by itself says it
            // once, in the ending.
            constexpr std::string_view goesOn = " Tolvane continues on its own.";
            if (hinted.ends_with(goesOn)) hinted.erase(hinted.size() - goesOn.size());
            return prefix + hinted + " Ask the user to do this; Tolvane continues on its own once it's done.";
        }
    }
}

}  // namespace tolvane
