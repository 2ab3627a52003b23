/*
 * Decides what a device's row says, as plain values computed from its arguments and the localized
 * texts. of() settles the phase and the dot first, then the line under the name, lets an open
 * hand-off override that line, and fills in the trailing column last. description() joins the
 * finished fields into one spoken sentence, so it has to be called on a filled row.
 */
#include "sidebar/DeviceRowContent.h"

#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"

#include <vector>

namespace tolvane {

std::string DeviceRowContent::description() const {
    std::vector<std::string> parts;
    // "Offline" takes the place of the dot's words. An offline Android device on version 14 that
    // waits for the user reads "Offline, Needs you, Android 14" in English; empty parts are left
    // out along with their commas.
    parts.push_back(offline ? Localization::lookup("Offline") : dot(phase).text);
    if (!line.empty()) parts.push_back(line);
    if (osVersion && !osVersion->empty()) parts.push_back(platform.empty() ? *osVersion : platform + " " + *osVersion);
    if (linkSymbol && !linkHelp.empty()) parts.push_back(linkHelp);
    std::string spoken;
    for (const auto& part : parts) spoken += (spoken.empty() ? "" : ", ") + part;
    return spoken;
}

DeviceRowContent DeviceRowContent::of(const DeviceRecord& device, bool hasSession,
                                      std::optional<Phase> sessionPhase,
                                      const std::optional<DeviceIssue>& issue, bool starting,
                                      bool agentDriving, bool waitsForUser) {
    DeviceRowContent row;
    // A session decides the phase even when it has none to give: the issue sets it only where
    // there is no session.
    if (hasSession)
        row.phase = sessionPhase;
    else if (issue)
        row.phase = Phase::needsAttention;

    if (device.isVirtual()) {
        row.active = (device.simulator && device.simulator->isRunning()) ||
                     (device.emulator && device.emulator->state != AndroidEmulator::State::shutdown) ||
                     starting;
        // The drawn picture shows running and starting: the dot only says
        // what is wrong.
        row.showsDot = row.phase == Phase::needsAttention || row.phase == Phase::failed;
    } else {
        row.showsDot = true;
    }

    // The first match wins: an issue, then a virtual device that isn't booted, then the plain
    // kind. The states are tested before isSimulator() and isEmulator(), which would otherwise
    // hide them.
    if (issue) {
        row.showsIssue = true;
        row.line = issue->label(device).localized;
        row.issueSymbol = issue->symbolName();
        row.issueHelp = issue->title(device).localized + ". " + issue->hint(device).localized;
    } else if (device.simulator && device.simulator->state != SimulatorState::booted) {
        // A simulator that is shut down is named by its kind; the states between that and booted
        // are named by their own titles.
        row.line = device.simulator->state == SimulatorState::shutdown ? Localization::lookup("Simulator")
                                                                       : title(device.simulator->state);
    } else if (device.emulator && device.emulator->state != AndroidEmulator::State::booted) {
        // An emulator the app is starting reads as booting even before its own state says so. Any
        // other state short of booted gives "Emulator".
        row.line = device.emulator->state == AndroidEmulator::State::booting || starting
                       ? AndroidEmulator::title(AndroidEmulator::State::booting)
                       : Localization::lookup("Emulator");
    } else if (device.isSimulator()) {
        row.line = Localization::lookup("Simulator");
    } else if (device.isEmulator()) {
        row.line = Localization::lookup("Emulator");
    } else if (!device.androidPhone) {
        row.line = device.marketingName().value_or(device.platformName());
    } else {
        row.line = device.androidPhone->modelName();
    }

    // What waits for the user comes first: it is why the device is held up
    // now, whatever else is wrong with it.
    if (waitsForUser) {
        // Only the line is taken over. The phase and showsDot keep their values, so the dot can
        // still tell of the issue.
        row.waitsForUser = true;
        row.showsIssue = false;
        row.line = Localization::lookup("Needs you");
    }

    row.osVersion = device.osVersion;
    row.platform = device.platformName();
    if (!device.isVirtual()) {
        row.showsLink = true;
        if (device.isConnected()) {
            // Either sign of a cable is enough; a connected device with neither gets the wifi
            // symbol.
            const bool cable =
                device.usbDeviceID.has_value() || (device.androidPhone && device.androidPhone->isUSB());
            row.linkSymbol = cable ? "cable.connector" : "wifi";
            row.linkHelp = Localization::lookup("Connected over ") + device.localizedConnectionLabel();
        } else {
            row.offline = true;
        }
    }
    // The agent marker needs a session, whatever the caller passes for agentDriving.
    row.showsAgent = hasSession && agentDriving;
    return row;
}

}  // namespace tolvane
