#include "cli/AppDataCommand.h"

#include <nlohmann/json.hpp>

namespace tolvane {

using nlohmann::json;

void Apps::Container::declareOptions(CommandArguments& arguments) {
    arguments.argument("bundle-id", "Its bundle id.", bundleId);
    arguments.option("-o,--output", "output", "The folder to put it in (default: Tolvane's cache).", output);
}

ToolCall Apps::Container::toolCall() {
    ToolCall call{"download the app's data", "download_app_container", {{"bundle_id", bundleId}}, 900};
    // Without --output the app picks its own cache folder.
    if (output) call.arguments["destination"] = absolutePath(*output);
    return call;
}

void OpenURL::declareOptions(CommandArguments& arguments) { arguments.argument("url", "The URL.", url); }

ToolCall OpenURL::toolCall() { return {"open the URL", "open_url", {{"url", url}}, 120}; }

void BuildAndRun::declareOptions(CommandArguments& arguments) {
    arguments.argument("project",
                       "The .xcodeproj or .xcworkspace (or the folder holding it), or the Android project's folder "
                       "with gradlew.",
                       project);
    arguments.option("--scheme", "scheme", "The scheme (default: the project's first); on Android, a product flavor.",
                     scheme);
    arguments.option("--configuration", "configuration", "Debug (default) or Release.", configuration);
}

ToolCall BuildAndRun::toolCall() {
    ToolCall call{"build and run the app", "build_and_run", {{"project_path", absolutePath(project)}}, 3600};
    if (scheme) call.arguments["scheme"] = *scheme;
    if (configuration) call.arguments["configuration"] = *configuration;
    return call;
}

namespace {
const RegisterCommand openURLCommandRegistration{[] { return commandType<OpenURL>({"open-url", OpenURL::abstract}); }};
const RegisterCommand buildAndRunCommandRegistration{
    [] { return commandType<BuildAndRun>({"build-and-run", BuildAndRun::abstract}); }};
}  // namespace

}  // namespace tolvane
