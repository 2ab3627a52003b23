#include "cli/DeviceLogCommand.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "foundation/Json.h"

namespace tolvane {

using nlohmann::json;

const char* const DeviceLog::discussion =
    "read listens for --seconds and prints what came (an iPhone's or iPad's syslog relay, adb logcat, a simulator's "
    "log). To catch what steps log, run `device-log start` before them and `device-log stop` after (filters given "
    "to start apply at the stop, unless it's given its own). Tolvane's own log is `logs`.";

namespace {

constexpr double logReadExtraTime = 120;
constexpr double captureStartTimeout = 120;
constexpr double captureStopTimeout = 300;

}  // namespace

void DeviceLog::Filter::declare(CommandArguments& arguments) {
    arguments.option("--process", "process",
                     "Only this app's or process's lines: a bundle id, an app's name or a process name.", process);
    arguments.option("--contains", "contains", "Only lines with this text (no case).", contains);
    arguments.option("--max-lines", "max-lines",
                     "The newest lines printed (default 200, at most 5000); given to start, the lines its stop prints.",
                     maxLines);
}

json DeviceLog::Filter::arguments() const {
    // An empty text is sent too: given to stop, it drops start's filter.
    json object = json::object();
    if (process) object["process"] = *process;
    if (contains) object["contains"] = *contains;
    if (maxLines) object["max_lines"] = *maxLines;
    return object;
}

void DeviceLog::Read::declareOptions(CommandArguments& arguments) {
    arguments.option("--seconds", "seconds", "How long to listen, 1–300.", secondsWord_);
    filter.declare(arguments);
}

void DeviceLog::Read::validate() {
    if (secondsWord_) {
        const auto number = readDecimal(*secondsWord_);
        if (!number) throw ValidationError("The value '" + *secondsWord_ + "' is invalid for '--seconds <seconds>'.");
        seconds = *number;
    }
    if (!(seconds >= 1 && seconds <= 300)) throw ValidationError("--seconds is 1 to 300.");
}

ToolCall DeviceLog::Read::toolCall() {
    ToolCall call{"read its log", "get_device_log", filter.arguments(), seconds + logReadExtraTime};
    call.arguments["seconds"] = seconds;
    return call;
}

std::string DeviceLog::Read::text(const CLIToolResult& result) const { return logLinesText(result); }

void DeviceLog::Start::declareOptions(CommandArguments& arguments) { filter.declare(arguments); }

ToolCall DeviceLog::Start::toolCall() {
    ToolCall call{"capture its log", "get_device_log", filter.arguments(), captureStartTimeout};
    call.arguments["capture"] = "start";
    return call;
}

void DeviceLog::Stop::declareOptions(CommandArguments& arguments) { filter.declare(arguments); }

ToolCall DeviceLog::Stop::toolCall() {
    ToolCall call{"read its log", "get_device_log", filter.arguments(), captureStopTimeout};
    call.arguments["capture"] = "stop";
    return call;
}

std::string DeviceLog::Stop::text(const CLIToolResult& result) const { return logLinesText(result); }

std::string logLineText(const json& line) {
    std::string text = textFor("time", line) + " " + textFor("process", line);
    if (line.is_object() && line.contains("pid")) text += "[" + textFor("pid", line) + "]";
    return text + " <" + textFor("level", line) + ">: " + textFor("message", line);
}

std::string logLinesText(const CLIToolResult& result) {
    const auto lines = resultList(result, "lines");
    // Nothing caught: the app's own sentence says so.
    if (lines.empty()) return result.text;
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += logLineText(line);
    }
    return text;
}

namespace {
const RegisterCommand deviceLogCommandRegistration{[] {
    using L = DeviceLog;
    return commandGroup({"device-log", L::abstract, L::discussion},
                        {
                            commandType<L::Read>({"read", L::Read::abstract}),
                            commandType<L::Start>({"start", L::Start::abstract}),
                            commandType<L::Stop>({"stop", L::Stop::abstract}),
                        },
                        "read");
}};
}  // namespace

}  // namespace tolvane
