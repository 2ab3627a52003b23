/*
 * Builds the rows for the tools that list, start, stop, install and build apps, and open settings
 * and links. Each row begins as a name, a description for the agent and an argument schema. It is
 * then looked up again by name to receive its handler and, where needed, a check, secret arguments
 * and facts. The tool's name is thus repeated in several places that have to agree, and so are the
 * argument names that the facts and secrets refer to.
 */
#include "toolbase/ToolRows.h"

#include "apptools/AppHandlers.h"
#include "apptools/BuildAndRunTool.h"
#include "foundation/HostWords.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolSchemas.h"

namespace tolvane::TolvaneTools {

using namespace Schemas;

// Apps on the device.
std::vector<ToolRow> appRows(const ToolContext& context) {
    // Has to be filled before the rows are built, because open_settings copies these names into
    // its schema while the list below is being made.
    std::vector<std::string> pages;
    // Taking the names from settingsPages keeps the choices the agent sees in step with that
    // table: a page added there appears in the schema without a change here.
    for (const auto& [page, address] : settingsPages()) pages.push_back(page);

    // The last list given to describe names the required arguments. install_app needs path, so it
    // is listed; launch_app takes bundle_id or name, so neither is, and launchApp has to deal with
    // a call that gives none or both. TOLVANE_THIS_COMPUTER sits between string literals without
    // an operator, so it has to stay a literal macro and can't become a variable or a function.
    std::vector<ToolRow> rows{
        describe(
            makeRow("list_apps", DeviceSelector::optional),
            "Installed apps, the system's included. On Android, the apps with a launcher icon; on an Apple "
            "Watch, the watch's own apps.",
            {{"include_system", boolean("false: only the apps the user installed. Default true.")}}),
        describe(
            makeRow("launch_app", DeviceSelector::optional),
            "Launch an app by bundle id (e.g. com.apple.Maps; on Android its package, e.g. "
            "com.android.settings) or by its name on the Home Screen (e.g. Maps, Settings, Safari, Chrome). "
            "A "
            "running app comes to the front as it is; relaunch=true restarts it. For one test launch (a "
            "running "
            "app relaunches): language and locale, arguments and environment for its process (UserDefaults "
            "overrides such as [\"-Flag\", \"YES\"], ProcessInfo); the whole device: set_language. Android "
            "takes language and locale only, kept as the app's own language. On an Apple Watch, names are "
            "the "
            "watch's own apps (its Maps is com.apple.NanoMaps; list_apps lists them).",
            {{"then", screenAfter()},
             {"bundle_id", text("The app's bundle id (Android: its package), e.g. com.apple.Maps.")},
             {"name", text("The app's name, instead of bundle_id.")},
             {"relaunch", boolean("Restart the app if it runs already. Default false (it comes to the front as it "
                                  "is).")},
             {"language", text("e.g. fr, pt-BR, zh-Hans (-AppleLanguages).")},
             {"locale", text("Region format, e.g. fr_FR, en_GB (-AppleLocale).")},
             {"arguments", described({{"type", "array"}, {"items", text()}}, "Launch arguments, in order.")},
             {"environment", described({{"type", "object"}, {"additionalProperties", text()}},
                                       "Environment variables, e.g. {\"API_URL\": "
                                       "\"https://staging.example.com\"}.")}}),
        describe(makeRow("list_processes", DeviceSelector::optional),
                 "Running processes: pid, name, app bundle id; name filters.",
                 {{"name", text("Only processes whose name contains this.")},
                  {"apps_only", boolean("Only the processes of apps. Default false.")}}),
        describe(makeRow("terminate_app", DeviceSelector::optional), "Terminate a running app by bundle id.",
                 {{"bundle_id", text("The app's bundle id (Android: its package).")}}, {"bundle_id"}),
        describe(makeRow("install_app", DeviceSelector::optional),
                 "Install an .app or .ipa from a path on " TOLVANE_THIS_COMPUTER
                 " (a simulator takes an .app built for the "
                 "simulator; an Android emulator an .apk).",
                 {{"path", text("The .app, .ipa or .apk on " TOLVANE_THIS_COMPUTER ": an absolute path (~ allowed).")}},
                 {"path"}),
        describe(makeRow("uninstall_app", DeviceSelector::optional), "Uninstall an app by bundle id.",
                 {{"bundle_id", text("The app's bundle id (Android: its package).")}}, {"bundle_id"}),
        describe(
            makeRow("open_settings", DeviceSelector::optional),
            "Open the Settings app: at a page (privacy_* list the apps that asked for that permission, with "
            "their switches), or at an app's own page (app: its bundle id or name; its permissions, "
            "notifications…). Without either, where Settings was left. On Android, Settings' own screens (an "
            "app's App info for app). An Apple Watch's Settings opens without a page (none has a link).",
            {{"page", oneOf(pages, "The Settings page to open.")}, {"app", text("An app's bundle id or name, for its page in Settings.")}}),
        describe(
            makeRow("open_url", DeviceSelector::optional),
            "Open a URL or deep link on the device (https: in Safari, an app's own scheme in that app; "
            "maps://?q=coffee, tel:, sms:, mailto:, calshow:, x-apple-reminderkit:). Says so when the screen "
            "didn't change afterwards.",
            {{"url", text("The URL or deep link, with its scheme (https://…, maps://?q=…).")}}, {"url"}),
        describe(
            makeRow("build_and_run", DeviceSelector::optional),
            "Build an app from " TOLVANE_THIS_COMPUTER
            " for the device, install it and launch it. An iPhone, iPad or iOS "
            "Simulator builds an Xcode project: project_path is a folder, .xcodeproj or .xcworkspace, scheme "
            "its "
            "scheme. An Android device or emulator builds an Android Studio (Gradle) project: project_path "
            "is "
            "the folder with gradlew (a Flutter or React Native project's folder works too), module its app "
            "module (app by default), scheme a product flavor. One build runs at a time, whichever device "
            "it's "
            "for.",
            {{"project_path", text("The project: a folder, .xcodeproj or .xcworkspace (Xcode), or the folder with "
                                   "gradlew (Android); an absolute path, ~ allowed.")},
             {"scheme", text("Xcode: the scheme to build (default: the project's first); Android: a product flavor.")},
             {"module", text("Android only: the app module (default app)")},
             {"configuration", text("Debug (default) or Release")}},
            {"project_path"}),
    };
    // Launch arguments and environment variables often carry tokens or test passwords. These names
    // have to match the schema's keys above: after renaming an argument there, the entry here
    // would no longer point at it.
    rowNamed(rows, "launch_app").secretArguments = {"arguments", "environment"};
    // Handlers are tied to the rows by the tool's name, so this comes after the rows exist. A new
    // row above also needs an entry here or in the next call; the two calls together cover the
    // whole list.
    bindHandlers(rows, context,
                 {{"list_apps", listApps},
                  {"launch_app", launchApp},
                  {"list_processes", listProcesses},
                  {"terminate_app", terminateApp},
                  {"install_app", installApp},
                  {"uninstall_app", uninstallApp}});
    bindHandlers(rows, context, {{"build_and_run", buildAndRunTool}, {"open_settings", openSettings}, {"open_url", openURL}});
    // Both pairs need the same type for the braces to form one list, so a check added here must
    // have the same signature as these two. bound ties the context to the check, as the row's
    // check is set without passing a context along.
    for (const auto& [name, check] : {std::pair{"build_and_run", &buildAndRunCheck}, std::pair{"open_url", &openURLCheck}})
        rowNamed(rows, name).check = bound(context, check);
    // These two only read what is on the device, so they are marked as left out of flows.
    for (const auto* reading : {"list_apps", "list_processes"}) rowNamed(rows, reading).facts = {.inFlows = leftOutOfFlows};
    // Each of these assignments replaces the whole facts value, and members not named fall back to
    // their defaults. Adding launch_app to the loop above, for example, would have no effect,
    // because this line would overwrite the inFlows set there. Put everything a row needs into its
    // one assignment.
    rowNamed(rows, "launch_app").facts = {.shortForm = "name"};
    rowNamed(rows, "terminate_app").facts = {.shortForm = "bundle_id"};
    // path is named twice for two different uses: as the argument for the short form, and as one
    // that holds a path to read on the computer. The members have to stay in the order in which
    // the struct declares them.
    rowNamed(rows, "install_app").facts = {.gateKeys = {"install_app"}, .shortForm = "path", .readPaths = {"path"}};
    rowNamed(rows, "uninstall_app").facts = {.gateKeys = {"uninstall_app"}, .shortForm = "bundle_id"};
    rowNamed(rows, "open_settings").facts = {.shortForm = "page"};
    rowNamed(rows, "open_url").facts = {.gateKeys = {"open_url"}, .shortForm = "url"};
    // project_path is a file path on the computer, as install_app's path is, so it is listed under
    // readPaths too. There is no short form for this tool.
    rowNamed(rows, "build_and_run").facts = {.gateKeys = {"build_and_run"}, .readPaths = {"project_path"}};
    return rows;
}

}  // namespace tolvane::TolvaneTools
