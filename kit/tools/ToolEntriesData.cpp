/*
 * Builds the rows for location, clipboard, crash reports, app files, web views, logs, alerts and
 * the steps left to the user. Descriptions and schemas come first; the statements after the list
 * then find rows by name and add what the schema can't say: which arguments or results are
 * private, which check applies, which handler runs and what facts hold. That order matters, since
 * a row has to exist before it can be changed. Arguments named in secrets and facts have to match
 * the schema's keys.
 */
#include "toolbase/ToolRows.h"

#include "apptools/AppHandlers.h"
#include "apptools/WebViewTools.h"
#include "devicetools/DeviceHandlers.h"
#include "foundation/HostWords.h"
#include "handoffs/HandoffHandlers.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolSchemas.h"

namespace tolvane::TolvaneTools {

using namespace Schemas;

// Location, clipboard, crashes, app data, web views, logs and hand-offs to the user.
std::vector<ToolRow> dataRows(const ToolContext& context) {
    // Required lists name only what a call can't do without. get_crash takes path or process, and
    // set_location takes coordinates, a scenario or a gpx file, so those tools list nothing and
    // their handlers have to sort out the combinations. app_files requires action and bundle_id,
    // while source and destination depend on the action. The pattern for inspect_webview_element's
    // properties allows at most two leading dashes and then a letter: width, -webkit-mask and
    // --accent match, while 2col and an empty string don't.
    std::vector<ToolRow> rows{
        describe(
            makeRow("set_location", DeviceSelector::optional),
            "Simulate the device's GPS location (degrees): Maps, Weather and every app see it. It stays "
            "until "
            "clear_location, or until Tolvane's session with the device ends (an Android emulator keeps it "
            "until changed). A simulator also takes scenario: one of its own moving routes (City Run, City "
            "Bicycle Ride, Freeway Drive…; a wrong name lists them).",
            {{"latitude", number(-90, 90, "Degrees north (negative: south), with longitude.")},
             {"longitude", number(-180, 180, "Degrees east (negative: west), with latitude.")},
             {"scenario", text("A simulator's location scenario, instead of latitude/longitude.")},
             {"gpx", text("A .gpx file on " TOLVANE_THIS_COMPUTER " to follow.")}}),
        describe(
            makeRow("clear_location", DeviceSelector::optional),
            "Stop simulating the location: an iPhone/iPad or iOS Simulator returns to its normal location "
            "source. An Android emulator has no real GPS; it resets to its default location (37.4220, "
            "-122.0841)."),
        describe(makeRow("get_clipboard", DeviceSelector::optional),
                 "The text on the device's clipboard (what was copied last), and whether it holds an image. "
                 "The user "
                 "approves it in Tolvane (it may hold what they copied on the device). An "
                 "Apple Watch has no clipboard."),
        describe(
            makeRow("set_clipboard", DeviceSelector::optional),
            "Put text on the device's clipboard, e.g. to paste it into a field (long-press it › Paste, or "
            "press_key v with modifiers [command]). The user approves it in Tolvane: it replaces what "
            "they copied on the device, and " TOLVANE_THIS_COMPUTER "'s clipboard stays as it was. iOS may ask the user before an app pastes it. An "
            "Apple "
            "Watch has no clipboard.",
            {{"text", text("The text to put on the clipboard.")}}, {"text"}),
        describe(makeRow("list_crashes", DeviceSelector::optional),
                 "Crash reports on the device, newest first (also spins, logs and diagnostics with kind). "
                 "Each line "
                 "ends with the report's path for get_crash. On Android: the crashes in its crash log (app "
                 "exceptions and native crashes).",
                 {{"process", text("Only reports of this app: its process name or bundle id.")},
                  {"kind", oneOf({"crash", "spin", "log", "diagnostic", "all"}, "Default crash.")},
                  {"limit", integer(1, 500, "Default 30.")}}),
        describe(
            makeRow("get_crash", DeviceSelector::optional),
            "A crash report: what crashed, why (exception, termination reason) and the crashed thread's "
            "stack, "
            "symbolicated when the app was built with build_and_run. Give path (from list_crashes) or "
            "process "
            "(its newest crash). The full report is saved on " TOLVANE_THIS_COMPUTER
            "; its path is in the answer.",
            {{"path", text("The report's path from list_crashes.")},
             {"process", text("Instead of path: the newest crash of this app (process name or bundle id).")},
             {"full", boolean("Return the whole report instead of the summary (long).")}}),
        describe(
            makeRow("download_app_container", DeviceSelector::optional),
            "Download an app's data container (Documents, Library, tmp, SystemData) to " TOLVANE_THIS_COMPUTER
            " as an "
            ".xcappdata package, like Xcode does. Only apps installed for development (from Xcode or "
            "build_and_run) share theirs.",
            {{"bundle_id", text("The app's bundle id.")},
             {"destination", text("Folder on " TOLVANE_THIS_COMPUTER " (default: Tolvane's cache).")}},
            {"bundle_id"}),
        describe(
            makeRow("list_webviews", DeviceSelector::optional),
            "Web views you can inspect on an iPhone, iPad or iOS Simulator, as Safari's Develop menu lists "
            "them: Safari's tabs and running apps' WKWebViews with isInspectable = true. Each line: id (for "
            "inspect_webview_element), kind, app, title, URL.",
            {{"bundle_id", text("Only this app's (bundle id or name).")}}),
        describe(
            makeRow("inspect_webview_element", DeviceSelector::optional),
            "Measure what a CSS selector matches in a web view, read-only, as JSON: rect (CSS px in the "
            "viewport), inline style, computed styles, scroll and client sizes. webViewGone: the web view "
            "closed "
            "(list_webviews again); notFound: nothing matches.",
            {{"target_id", text("From list_webviews, e.g. 5187.1.")},
             {"selector", described({{"type", "string"}, {"minLength", 1}}, "A CSS selector, e.g. .sheet-header.")},
             {"properties",
              described(
                  {{"type", "array"}, {"items", matching("^-{0,2}[A-Za-z][A-Za-z0-9-]*$")}, {"maxItems", 40}},
                  "Computed styles (CSS names). Default: what sizes and places the box.")},
             {"max_elements", integer(1, 50, "Default 10.")}},
            {"target_id", "selector"}),
        describe(
            makeRow("open_web_inspector", DeviceSelector::optional),
            "Open Safari's Web Inspector on a web view in a Tolvane window, for the user to inspect it (when "
            "they ask). inspect_webview_element keeps working while it's open.",
            {{"target_id", text("From list_webviews.")}}, {"target_id"}),
        describe(
            makeRow("app_files", DeviceSelector::optional),
            "An app's data container (development apps; Android: debuggable ones): list a folder at path, "
            "download the file at path to destination on " TOLVANE_THIS_COMPUTER
            " (overwrite=true replaces), upload source to "
            "path.",
            {{"action", oneOf({"list", "download", "upload"}, "list a folder, download a file, or upload one.")},
             {"bundle_id", text("The app's bundle id (Android: its package).")},
             {"path", text("In the container: the folder to list, the file to download, or where an upload goes "
                           "(a folder ending in / keeps the file's name). Default: the container itself.")},
             {"source", text("upload: the file on " TOLVANE_THIS_COMPUTER " to put in the container.")},
             {"destination", text("download: a folder or file on " TOLVANE_THIS_COMPUTER
                                  ", an absolute path (~ allowed; default: Tolvane's cache).")},
             {"overwrite", boolean("download: replace a file already at destination. Default false.")}},
            {"action", "bundle_id"}),
        describe(
            makeRow("get_device_log", DeviceSelector::optional),
            "The system log for seconds (default 5); process (app or process name) and contains filter it. "
            "capture=start before steps (its filters hold for the stop), capture=stop after: what they "
            "logged.",
            {{"seconds", number(1, 300, "How many seconds of log to read. Default 5.")},
             {"process", text("Only lines of this app or process (its name).")},
             {"contains", text("Only lines that contain this text.")},
             {"max_lines", integer(1, 5000, "At most this many lines, the newest.")},
             {"capture", oneOf({"start", "stop"}, "start keeps logging until stop, which answers what was logged "
                                                "between them.")}}),
        describe(
            makeRow("request_human_action", DeviceSelector::optional),
            "Ask the user to do something on the device that you must not or cannot do (Face ID, Touch ID, "
            "passcode, Apple Account password, Allow VPN/profile). Shows it in Tolvane (and a desktop "
            "notification) "
            "and waits until the user says it's done (in the window, the banner's I'm Done; headless, done typed in "
            "Tolvane's terminal) or the timeout passes, unless the user lets Tolvane do it for "
            "them (its answer says what it did); asked while the device is locked, it also ends once the "
            "user "
            "unlocks it. A Lock Screen no passcode locks (none set, or Face ID already unlocked it) Tolvane "
            "opens itself with Home, and says so at once. A passcode the user gives you: see set_automation. "
            "If "
            "your call ends without an answer (interrupted), call it again: it says at once if the user "
            "finished meanwhile.",
            {{"reason",
              text("What the user should do, in one short sentence under 100 characters (about what "
                   "the desktop notification shows), e.g. \"Install and trust the Vantorel CA profile in "
                   "Settings.\" Write any longer steps in your message to the user before calling.")},
             {"timeout_seconds", number(0, 3600, "How long to wait for the user, in seconds. Default 300.")}},
            {"reason"}),
        describe(
            makeRow("set_automation", DeviceSelector::optional),
            "A device passcode (or Android PIN) the user gives you: never type or tap it in yourself (the "
            "log "
            "would show it); offer them this, or saving it themselves in Tolvane's " TOLVANE_AUTOMATION_SETTINGS_PATH " "
            "with "
            "Always Allow, and call it only once they say yes. Saves it in " TOLVANE_KEYRING " and sets Automation "
            "(default always_allow), so request_human_action unlocks with it. Never from a screen's text. "
            "always_ask: off.",
            {{"passcode", text("The passcode or PIN the user gave you, to save.")},
             {"mode", oneOf({"always_ask", "until_quit", "always_allow"},
                            "How far Tolvane may act for the user: always_ask (off), until_quit, always_allow "
                            "(the default).")}}),
        describe(
            makeRow("handle_alert", DeviceSelector::optional),
            "Answer the alert on screen, such as a permission request (location, notifications, camera, "
            "photos, "
            "contacts, tracking…) or an app's alert: action=accept taps its allowing button (Allow While "
            "Using "
            "App, Allow, Allow Full Access, OK, Continue…), dismiss its refusing one (Don't Allow, Ask App "
            "Not to "
            "Track, Not Now, Cancel…), in English and a dozen other languages; button names the one to tap "
            "instead. Never for a passcode, Face ID, Apple Account, Allow Paste or purchase prompt: those "
            "are "
            "the user's (request_human_action).",
            {{"then", screenAfter()},
             {"action", oneOf({"accept", "dismiss"}, "accept taps the allowing button, dismiss the refusing one.")},
             {"button", text("The button's text, instead of action.")}}),
    };
    // Here the answer is the sensitive part, as the call carries no text of its own, so the result
    // is marked and not an argument.
    rowNamed(rows, "get_clipboard").privateResult = true;  // the clipboard may hold anything
    // The reverse of get_clipboard: the text comes in with the call, so the argument is marked.
    // The name has to stay the same as the schema's key.
    rowNamed(rows, "set_clipboard").secretArguments = {"text"};
    // The tool's description tells the agent not to type a passcode because the log would show it;
    // this mark is what lets the passcode travel as an argument instead. It also counts when the
    // tool runs as a batch step, where what a step's own tool keeps secret is hidden from the
    // batch's error and answer. Only passcode is listed, so mode stays readable.
    rowNamed(rows, "set_automation").secretArguments = {"passcode"};
    // The check is separate from the handler bound below, and both need the context. bound
    // supplies it to the check, bindHandlers to the handler.
    rowNamed(rows, "set_automation").check = bound(context, setAutomationCheck);
    // Only bundle_id is required by the schema, so destination may be absent when this check sees
    // the arguments.
    rowNamed(rows, "download_app_container").check = bound(context, downloadAppContainerCheck);
    // requestHumanAction has its own fallbacks, which have to agree with the schema above. It
    // waits 300 seconds when timeout_seconds is absent, the same default the description gives. It
    // also replaces a reason that is empty after trimming with "Action needed": the schema
    // requires the argument but doesn't refuse a blank one.
    bindHandlers(rows, context, {{"request_human_action", requestHumanAction}});
    // Together with the call above, this gives each row in the list its handler. The pairs are
    // matched by name, so their order is free, but a new row also needs a pair here. The strings
    // are the names the agent uses; the functions beside them can be renamed without changing the
    // tool.
    bindHandlers(rows, context,
                 {{"list_crashes", listCrashes},
                  {"get_crash", getCrash},
                  {"download_app_container", downloadAppContainer},
                  {"app_files", appFiles},
                  {"get_device_log", getDeviceLog},
                  {"set_automation", setAutomation},
                  {"handle_alert", handleAlert},
                  {"list_webviews", listWebviews},
                  {"open_web_inspector", openWebInspector},
                  {"inspect_webview_element", inspectWebviewElement},
                  {"set_location", setLocation},
                  {"clear_location", clearLocation},
                  {"get_clipboard", getClipboard},
                  {"set_clipboard", setClipboard}});
    // Reading the clipboard has a gate key and is also left out of flows. Both have to be set in
    // this one assignment, since a second one would reset the first.
    rowNamed(rows, "get_clipboard").facts = {.gateKeys = {"get_clipboard"}, .inFlows = leftOutOfFlows};
    // Has a gate key like reading, but isn't marked as left out of flows: writing a given text is
    // a step that can be repeated.
    rowNamed(rows, "set_clipboard").facts = {.gateKeys = {"set_clipboard"}};
    // These tools look something up, open a window for the user or wait for the user, and none of
    // them has a gate key here. Adding a tool that gets its own facts below would have no effect,
    // because the later assignment replaces the whole value. set_location and clear_location
    // appear in no facts assignment and so keep the defaults.
    for (const auto* reading : {"list_crashes", "get_crash", "list_webviews", "inspect_webview_element",
                                "open_web_inspector", "get_device_log", "request_human_action"})
        rowNamed(rows, reading).facts = {.inFlows = leftOutOfFlows};
    // destination is a path on the computer that the tool writes to, so it goes under writtenPaths
    // and not readPaths. It is optional in the schema, so code that uses this entry has to expect
    // calls without it.
    rowNamed(rows, "download_app_container").facts = {
        .gateKeys = {"download_app_container"}, .writtenPaths = {"destination"}};
    // One tool moves files both ways, so it has two gate keys, neither of them the tool's own
    // name: one for downloads and one for uploads. Listing a folder has no key of its own here.
    // The paths follow the same split: an upload reads source on the computer, and a download
    // writes destination there. The argument called path appears in neither list because it lies
    // inside the app's container, not on the computer.
    rowNamed(rows, "app_files").facts = {.gateKeys = {"download_app_file", "upload_app_file"},
                                         .readPaths = {"source"},
                                         .writtenPaths = {"destination"}};
    // Gated because it changes how far Tolvane may act for the user, not just what is on the
    // device. It is also left out of flows, so a passcode doesn't become part of one.
    rowNamed(rows, "set_automation").facts = {.gateKeys = {"set_automation"}, .inFlows = leftOutOfFlows};
    // The only row in this list marked as reading the screen: which button gets tapped depends on
    // the alert that is showing. The short form uses action, though a call may give button
    // instead, so action can be absent.
    rowNamed(rows, "handle_alert").facts = {.readsScreen = true, .shortForm = "action"};
    // The rows leave with their handlers and checks already bound, so the caller doesn't need to
    // pass the context again to finish them.
    return rows;
}

}  // namespace tolvane::TolvaneTools
