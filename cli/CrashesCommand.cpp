#include "cli/CrashesCommand.h"

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"

namespace tolvane {

using nlohmann::json;

namespace {

constexpr double crashReportTimeout = 300;

std::vector<std::string> reportKindTexts() {
    std::vector<std::string> texts;
    for (const auto kind : allCases<ReportKind>()) texts.emplace_back(rawValue(kind));
    return texts;
}

}  // namespace

void Crashes::List::declareOptions(CommandArguments& arguments) {
    arguments.option("--app", "app", "Only this app's: its process name or bundle id.", app);
    arguments.option("--kind", "kind", "crash (default), spin, log, diagnostic or all.", kindWord_, reportKindTexts());
    arguments.option("--limit", "limit", "At most this many (default 30).", limit);
}

void Crashes::List::validate() {
    if (kindWord_) kind = fromRawValue<ReportKind>(*kindWord_);
}

ToolCall Crashes::List::toolCall() {
    // Nothing given sends nothing: the app's defaults are crashes only, at most 30.
    ToolCall call{"read its crash reports", "list_crashes", json::object(), crashReportTimeout};
    if (app) call.arguments["process"] = *app;
    if (kind) call.arguments["kind"] = std::string(rawValue(*kind));
    if (limit) call.arguments["limit"] = *limit;
    return call;
}

void Crashes::Show::declareOptions(CommandArguments& arguments) {
    arguments.argument("path", "The report's path from `crashes list`.", path);
    arguments.option("--app", "app", "Instead: this app's newest crash (process name or bundle id).", app);
    arguments.flag("--full", "The whole report instead of the summary.", full);
}

void Crashes::Show::validate() {
    if (path.has_value() == app.has_value()) throw ValidationError("Give a report's path, or --app.");
}

ToolCall Crashes::Show::toolCall() {
    // The path is the device's or the app's, as `crashes list` gave it: sent as typed.
    ToolCall call{"read the crash report", "get_crash", json::object(), crashReportTimeout};
    if (path) call.arguments["path"] = *path;
    if (app) call.arguments["process"] = *app;
    if (full) call.arguments["full"] = true;
    return call;
}

namespace {
const RegisterCommand crashesCommandRegistration{[] {
    return commandGroup({"crashes", Crashes::abstract},
                        {
                            commandType<Crashes::List>({"list", Crashes::List::abstract}),
                            commandType<Crashes::Show>({"show", Crashes::Show::abstract, Crashes::Show::discussion}),
                        },
                        "list");
}};
}  // namespace

}  // namespace tolvane
