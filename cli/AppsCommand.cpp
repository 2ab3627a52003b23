#include "cli/AppsCommand.h"

#include <nlohmann/json.hpp>

#include "cli/AppDataCommand.h"
#include "cli/CLIFailure.h"
#include "cli/ResultTable.h"

namespace tolvane {

using nlohmann::json;

const char* const Apps::Launch::discussion =
    "A running app keeps its process (and its connections: Bluetooth, sockets); --relaunch quits it first. For a "
    "test launch: --language and --locale run it in another language and region format; --arg and --env reach its "
    "process (UserDefaults overrides such as --arg -Flag --arg YES, ProcessInfo); these need a new process, so a "
    "running app is relaunched.";

void Apps::List::declareOptions(CommandArguments& arguments) {
    arguments.flag("--user", "Only the apps the user installed (not the system's).", user);
}

ToolCall Apps::List::toolCall() {
    ToolCall call{"list its apps", "list_apps", json::object(), 120};
    // Without --user nothing is sent: the tool's default lists the system's apps too.
    if (user) call.arguments["include_system"] = false;
    return call;
}

std::string Apps::List::text(const CLIToolResult& result) const {
    return resultTable(result, "apps", {"NAME", "BUNDLE ID", "VERSION"}, {"name", "bundleId", "version"});
}

ToolCall Apps::Foreground::toolCall() { return {"read the screen", "get_foreground_app", json::object(), 120}; }

void Apps::Launch::declareOptions(CommandArguments& arguments) {
    arguments.argument("app", "Its bundle id (com.apple.Maps; an Android package) or name (Maps).", app);
    arguments.option("--language", "language", "e.g. fr, pt-BR, zh-Hans.", language);
    arguments.option("--locale", "locale", "Region format, e.g. fr_FR, en_GB.", locale);
    // Launch arguments are often flags themselves (-Flag): the next word is
    // the value whatever it looks like.
    arguments.options("--arg", "arg", "A launch argument (repeat it, in order).", this->arguments);
    arguments.takesAnyNextWord();
    arguments.options("--env", "env", "An environment variable, KEY=value (repeat it).", environment);
    arguments.flag("--relaunch", "Quit the app first when it runs (a fresh process).", relaunch);
}

void Apps::Launch::validate() {
    for (const auto& text : environment)
        if (text.find('=') == std::string::npos) throw ValidationError("--env takes KEY=value, not " + text + ".");
}

std::string Apps::Launch::appKey(const std::string& app) {
    return app.find('.') != std::string::npos && app.find(' ') == std::string::npos ? "bundle_id" : "name";
}

std::map<std::string, std::string> Apps::Launch::environmentObject(const std::vector<std::string>& texts) {
    std::map<std::string, std::string> pairs;
    for (const auto& text : texts) {
        const auto start = text.find_first_not_of('=');
        // Only "=" signs: no key to set.
        if (start == std::string::npos) continue;
        const auto equals = text.find('=', start);
        const std::string key = text.substr(start, equals == std::string::npos ? std::string::npos : equals - start);
        pairs[key] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    return pairs;
}

ToolCall Apps::Launch::toolCall() {
    ToolCall call{"launch the app", "launch_app", json::object(), 180};
    call.arguments[appKey(app)] = app;
    if (language) call.arguments["language"] = *language;
    if (locale) call.arguments["locale"] = *locale;
    if (!arguments.empty()) call.arguments["arguments"] = arguments;
    if (!environment.empty()) call.arguments["environment"] = environmentObject(environment);
    if (relaunch) call.arguments["relaunch"] = true;
    return call;
}

void Apps::Terminate::declareOptions(CommandArguments& arguments) {
    arguments.argument("bundle-id", "Its bundle id.", bundleId);
}

ToolCall Apps::Terminate::toolCall() { return {"terminate the app", "terminate_app", {{"bundle_id", bundleId}}, 120}; }

void Apps::Install::declareOptions(CommandArguments& arguments) {
    arguments.argument("path", "The app's path on this computer.", path);
}

ToolCall Apps::Install::toolCall() { return {"install the app", "install_app", {{"path", absolutePath(path)}}, 900}; }

void Apps::Uninstall::declareOptions(CommandArguments& arguments) {
    arguments.argument("bundle-id", "Its bundle id.", bundleId);
}

ToolCall Apps::Uninstall::toolCall() { return {"uninstall the app", "uninstall_app", {{"bundle_id", bundleId}}, 300}; }

namespace {
const RegisterCommand appsCommandRegistration{[] {
    return commandGroup({"apps", Apps::abstract},
                        {
                            commandType<Apps::List>({"list", Apps::List::abstract}),
                            commandType<Apps::Foreground>({"foreground", Apps::Foreground::abstract}),
                            commandType<Apps::Launch>({"launch", Apps::Launch::abstract, Apps::Launch::discussion}),
                            commandType<Apps::Terminate>({"terminate", Apps::Terminate::abstract}),
                            commandType<Apps::Install>({"install", Apps::Install::abstract}),
                            commandType<Apps::Uninstall>(
                                {"uninstall", Apps::Uninstall::abstract, Apps::Uninstall::discussion}),
                            commandType<Apps::Container>({"container", Apps::Container::abstract}),
                        },
                        "list");
}};
}  // namespace

}  // namespace tolvane
