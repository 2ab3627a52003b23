/*
 * Describes the tools that find, start, choose, connect and remove devices, and those that capture
 * their screens, as one vector of rows. Rows are created with their schemas, then joined to their
 * handlers by name, then given facts that say how a tool is to be treated: which approvals it
 * involves, whether it belongs in flows, whether it changes the session's device and which
 * arguments name files it writes. The descriptions are the agent's only guide to when a tool is
 * proper to use, so the conditions in them, such as waiting for the user to ask, are part of the
 * behaviour. A changed handler may need a changed text.
 */
#include "toolbase/ToolRows.h"

#include "devicetools/DeviceHandlers.h"
#include "foundation/HostWords.h"
#include "screentools/ScreenHandlers.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolSchemas.h"

namespace tolvane::TolvaneTools {

using namespace Schemas;

// Devices, mirroring, screenshots and recordings.
std::vector<ToolRow> deviceManagementRows(const ToolContext& context) {
    // take_screenshot and save_screenshot take the same argument, so its schema is made once and
    // copied into both rows. A change to the wording here reaches both tools, which keeps them
    // from describing the same option differently.
    const auto lossless = boolean("Capture a lossless frame from the device instead of the live video (slower).");
    // The selector says whether a call names a device. With none, as for list_devices and
    // start_simulator, there is no device to act on yet. With optional, a call that names none
    // falls back to the session's device. With required, a call must name it: select_device would
    // be pointless otherwise, and unpair_device and remove_device shouldn't land on whichever
    // device happens to be the default. TOLVANE_THIS_COMPUTER is joined to the literals around it
    // at compile time, so it has to stay a string literal macro, and the spaces around it belong
    // to the neighbouring literals.
    std::vector<ToolRow> rows{
        describe(
            makeRow("list_devices", DeviceSelector::none),
            "List the devices in Tolvane: iPhones and iPads (USB and Wi-Fi), Apple Watches, Android phones "
            "and "
            "tablets, and the simulators (any Apple OS) and Android emulators in its list, each with its "
            "name, "
            "model, OS version, connection, UDID and state: what blocks it, with the fix to ask the user "
            "for. * "
            "marks the device this session's calls use when they name none. include_all_simulators=true adds "
            "every other simulator and emulator, and the models start_simulator creates.",
            {{"include_all_simulators",
              boolean("Also list every other simulator and emulator, and the models start_simulator creates. "
                      "Default false.")}}),
        describe(
            makeRow("start_simulator", DeviceSelector::none),
            "Start a simulator or Android emulator and list it in Tolvane: simulator (name or UDID: "
            "list_devices "
            "include_all_simulators=true), or model (iPhone 17 Pro, Pixel 10) to create one named name "
            "(unique) "
            "on os (27.0, Android 16; default newest). This session uses it by default. Waits until it runs. "
            "Simulators start slim (no Siri, iCloud…) unless turned off; full=true: all services.",
            {{"simulator", text("An existing simulator or emulator to start: its name or UDID.")},
             {"model", text("Instead of simulator: the model of a new one to create, e.g. iPhone 17 Pro, Pixel 10.")},
             {"name", text("With model: the new one's name, unique.")},
             {"os", text("With model: its OS version, e.g. 27.0, Android 16. Default: the newest.")},
             {"full", boolean("Start a simulator with all its services (Siri, iCloud…), not slim. Default false.")}}),
        describe(makeRow("shut_down_simulator", DeviceSelector::optional),
                 "Shut down a simulator or emulator (it stays listed; a tool naming it starts it). "
                 "delete=true deletes "
                 "a simulator for good (asks the user unless start_simulator made it).",
                 {{"delete", boolean("Delete the simulator for good instead of keeping it. Default false.")}}),
        describe(
            makeRow("select_device", DeviceSelector::required),
            "Select which device the other tools act on when a call names none: for this session only (other "
            "agents keep theirs). It also shows that device in Tolvane."),
        describe(
            makeRow("stop_mirroring", DeviceSelector::optional),
            "Stop mirroring a device, as Tolvane's Stop Mirroring does: it stops streaming its screen (an "
            "iPhone's or iPad's camera and mic work again: iOS turns both off while mirrored) and stays in "
            "Tolvane's list. Tools can't use it until start_mirroring. Only when the user asks."),
        describe(makeRow("start_mirroring", DeviceSelector::optional),
                 "Start mirroring a device again after Stop Mirroring (the user's in Tolvane, or "
                 "stop_mirroring), and "
                 "wait until its mirror is live. Naming a shut-down simulator or emulator starts it. Only "
                 "when the "
                 "user asks, or to undo your own stop_mirroring: the user may have stopped it on purpose (to "
                 "use the "
                 "device's camera, say)."),
        describe(
            makeRow("reconnect_device", DeviceSelector::optional),
            "Reconnect a device, as Tolvane's Reconnect does: checks it again, restarts its mirror and waits "
            "until it's live. For a mirror that froze or stopped answering. It doesn't undo Stop Mirroring "
            "(start_mirroring does). try_newer_os: Try Anyway on a newer iOS. wifi: an Android phone's Wi-Fi "
            "link (connect over USB, or disconnect), if the user asks.",
            {{"try_newer_os", boolean("Try Anyway on an iOS newer than Tolvane knows. Default false.")},
             {"wifi", oneOf({"connect", "disconnect"},
                            "An Android phone's Wi-Fi link: connect (while it's on USB) or disconnect.")}}),
        describe(
            makeRow("unpair_device", DeviceSelector::required),
            "Unpair a real iPhone or iPad from " TOLVANE_THIS_COMPUTER
            ", as Tolvane's Unpair does: it stops trusting " TOLVANE_THIS_COMPUTER ", "
            "so Tolvane and the file manager can't use it until someone unlocks it, taps Trust and enters its "
            "passcode. The user approves it in Tolvane every time. Only when the user asks."),
        describe(
            makeRow("remove_device", DeviceSelector::required),
            "Take a device off Tolvane's list (its Remove from List): its mirror stops. A real device stays "
            "paired, but agents can't use it until the user adds it back (+ › Removed Devices); a simulator "
            "or "
            "emulator shuts down (start_simulator brings it back). Only when the user asks."),
        describe(makeRow("get_device_info", DeviceSelector::optional),
                 "Name, model, OS, screen size in points, engine and mirror status of a device; "
                 "include_settings=true "
                 "also reads its appearance and accessibility settings (slower); battery=true answers a real "
                 "device's battery and storage instead (no mirror needed).",
                 {{"include_settings", boolean("Also read its appearance and accessibility settings (slower). Default "
                                               "false.")},
                  {"battery", boolean("A real device's battery and storage instead. Default false.")}}),
        describe(
            makeRow("take_screenshot", DeviceSelector::optional),
            "Screenshot of the device (JPEG). 1 image pixel = 1 screen point. Also warns when a Face ID / "
            "passcode / system prompt is visible.",
            {{"max_width", number(1, 16384, "Optional width in pixels (default: screen width in points).")},
             {"lossless", lossless}}),
        describe(
            makeRow("save_screenshot", DeviceSelector::optional),
            "Save a screenshot of the device to a file on " TOLVANE_THIS_COMPUTER
            " at full resolution (the screen's pixels, not "
            "points): PNG, or JPEG for a .jpg/.jpeg path. path is a file, or a folder for a new file named "
            "after "
            "the device and the time (default: ~/Pictures/Tolvane). An existing file is only replaced with "
            "overwrite=true. To look at the screen yourself, use take_screenshot.",
            {{"path", text("Absolute path (~ allowed) of a .png/.jpg/.jpeg file, or of a folder.")},
             {"overwrite", boolean("Replace the file at path if there is one.")},
             {"lossless", lossless}}),
        describe(makeRow("start_recording", DeviceSelector::optional),
                 "Record the device's screen to a movie on " TOLVANE_THIS_COMPUTER
                 " (H.264, an .mp4 or a .mov as set in Tolvane's Settings, in the Videos folder's Tolvane "
                 "folder: $XDG_VIDEOS_DIR/Tolvane, by default ~/Videos/Tolvane) until stop_recording. It keeps "
                 "recording when the device reconnects."),
        describe(
            makeRow("stop_recording", DeviceSelector::optional),
            "Stop recording the device's screen and save the movie: answers with its path, length and size."),
    };
    // The order differs from that of the rows, which does no harm because the name decides:
    // shut_down_simulator is third above and ninth here. All fourteen rows are covered. When a
    // tool is renamed, its name has to change in makeRow, in this list and in the facts below,
    // since the compiler can't notice that the strings differ.
    bindHandlers(rows, context,
                 {{"list_devices", listDevices},
                  {"start_simulator", startSimulator},
                  {"select_device", selectDevice},
                  {"stop_mirroring", stopMirroring},
                  {"start_mirroring", startMirroring},
                  {"reconnect_device", reconnectDevice},
                  {"unpair_device", unpairDevice},
                  {"remove_device", removeDevice},
                  {"shut_down_simulator", shutDownSimulator},
                  {"get_device_info", getDeviceInfo},
                  {"take_screenshot", takeScreenshot},
                  {"save_screenshot", saveScreenshot},
                  {"start_recording", startRecording},
                  {"stop_recording", stopRecording}});
    // Eleven of the fourteen tools are left out of flows. The three that keep the default are
    // start_simulator, shut_down_simulator and save_screenshot, whose facts don't mention inFlows
    // at all.
    rowNamed(rows, "list_devices").facts = {.inFlows = leftOutOfFlows};
    // selectsDevice is set on the two tools that change which device later calls use: this one,
    // whose description promises that the session uses the started simulator by default, and
    // select_device. A new tool that moves the session to another device needs the mark too.
    rowNamed(rows, "start_simulator").facts = {.shortForm = "name", .selectsDevice = true};
    // The gate key is named after the deletion, not after the tool, because only delete=true
    // removes anything for good. A plain shutdown keeps the simulator in the list. According to
    // the description, even a deletion asks the user only when start_simulator didn't make the
    // simulator.
    rowNamed(rows, "shut_down_simulator").facts = {.gateKeys = {"delete_simulator"}};
    rowNamed(rows, "select_device").facts = {.inFlows = leftOutOfFlows, .selectsDevice = true};
    // These four share exactly the same facts, so one loop sets them. select_device and
    // unpair_device are also left out of flows but carry further facts, and must stay out of this
    // loop: an assignment replaces all facts of a row, so whichever came last would win.
    for (const auto* session : {"stop_mirroring", "start_mirroring", "reconnect_device", "remove_device"})
        rowNamed(rows, session).facts = {.inFlows = leftOutOfFlows};
    // The approval is tied to the tool as a whole, since unpair_device has no argument that would
    // make it milder. Its description tells the agent that the user approves it every time.
    rowNamed(rows, "unpair_device").facts = {.gateKeys = {"unpair"}, .inFlows = leftOutOfFlows};
    // Information, screenshots and recordings form a second group with the same single fact.
    // start_recording creates a movie file, yet has no writtenPaths because it takes no path: the
    // folder comes from the settings, not from the caller.
    for (const auto* reading : {"get_device_info", "take_screenshot", "start_recording", "stop_recording"})
        rowNamed(rows, reading).facts = {.inFlows = leftOutOfFlows};
    // path serves twice, as the short form and as the argument that names the file written, so
    // renaming it in the schema means changing both strings here. The gate key concerns
    // overwriting: a call with overwrite=true may replace an existing file, while one without it
    // leaves that file alone.
    rowNamed(rows, "save_screenshot").facts = {
        .gateKeys = {"save_screenshot_overwrite"}, .shortForm = "path", .writtenPaths = {"path"}};
    // The facts were written into the vector's own rows, so the caller receives them complete with
    // handlers and facts.
    return rows;
}

}  // namespace tolvane::TolvaneTools
