#include "cli/FilesCommand.h"

#include <nlohmann/json.hpp>

#include "cli/CLIOutput.h"
#include "cli/CLIPaths.h"
#include "cli/ResultTable.h"

namespace tolvane {

using nlohmann::json;

const char* const Files::discussion =
    "Paths are inside the container: Documents/log.txt (Android: the app's data folder, files/…). An iPhone or iPad "
    "shares development apps' containers only (installed with build-and-run); Android, debuggable apps' only.";

namespace {

constexpr double fileListTimeout = 180;
constexpr double fileCopyTimeout = 3600;

void declareBundleID(CommandArguments& arguments, std::string& bundleId) {
    arguments.argument("bundle-id", "The app's bundle id (an Android package).", bundleId);
}

json fileAction(const char* action, const std::string& bundleId, const std::string& path) {
    return {{"action", action}, {"bundle_id", bundleId}, {"path", path}};
}

}  // namespace

void Files::List::declareOptions(CommandArguments& arguments) {
    declareBundleID(arguments, bundleId);
    arguments.argument("path", "A folder in the container, e.g. Documents.", path);
}

ToolCall Files::List::toolCall() {
    // No path: the container itself.
    return {"list the app's files", "app_files", fileAction("list", bundleId, path.value_or("")), fileListTimeout};
}

std::string Files::List::text(const CLIToolResult& result) const { return appFilesTable(result); }

void Files::Pull::declareOptions(CommandArguments& arguments) {
    declareBundleID(arguments, bundleId);
    arguments.argument("path", "The file in the container, e.g. Documents/debug.log.", path);
    arguments.option("-o,--output", "output", "A file or folder on this computer (default: Tolvane's cache).", output);
    arguments.flag("--overwrite", "Replace a file already at --output.", overwrite);
}

std::string Files::Pull::destination(const std::string& output) {
    std::string absolute = absolutePath(output);
    // The app reads a trailing "/" as "into this folder", which making the
    // path absolute would drop.
    if (output.ends_with('/') && !absolute.ends_with('/')) absolute += '/';
    return absolute;
}

ToolCall Files::Pull::toolCall() {
    ToolCall call{"copy the app's file", "app_files", fileAction("download", bundleId, path), fileCopyTimeout};
    if (output) call.arguments["destination"] = destination(*output);
    // Never sent as false: without it the app refuses to replace a file.
    if (overwrite) call.arguments["overwrite"] = true;
    return call;
}

void Files::Push::declareOptions(CommandArguments& arguments) {
    declareBundleID(arguments, bundleId);
    arguments.argument("source", "The file on this computer.", source);
    arguments.argument("path", "Where it goes in the container, e.g. Documents/fixture.json (ending in /: a folder).",
                       path);
}

ToolCall Files::Push::toolCall() {
    ToolCall call{"copy the file to the app", "app_files", fileAction("upload", bundleId, path), fileCopyTimeout};
    call.arguments["source"] = absolutePath(source);
    return call;
}

std::string appFilesTable(const CLIToolResult& result) {
    return resultTable(result, "entries", {"NAME", "TYPE", "BYTES", "MODIFIED"}, [](const json& entry) {
        const std::string type = textFor("type", entry);
        const std::string bytes = type == "directory" ? "" : textFor("bytes", entry);
        return std::vector<std::string>{textFor("name", entry), type, bytes, textFor("modified", entry)};
    });
}

namespace {
const RegisterCommand filesCommandRegistration{[] {
    return commandGroup({"files", Files::abstract, Files::discussion},
                        {
                            commandType<Files::List>({"list", Files::List::abstract}),
                            commandType<Files::Pull>({"pull", Files::Pull::abstract}),
                            commandType<Files::Push>({"push", Files::Push::abstract}),
                        },
                        "list");
}};
}  // namespace

}  // namespace tolvane
