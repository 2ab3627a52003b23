// get_device_log: a device's log for a few seconds, or between a capture's
// start and its stop, narrowed by process and text.
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "apptools/DataToolTexts.h"
#include "apptools/DeviceLogFilters.h"
#include "clirecords/CLIDeviceData.h"
#include "clirecords/CLIRecords.h"
#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/TextScalars.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// Applies when neither the call nor the capture it stops gives max_lines.
constexpr std::int64_t deviceLogDefaultLines = 200;

// What get_device_log is given.
struct DeviceLogArguments {
    std::optional<std::string> device;
    std::optional<std::string> capture;  // start or stop
    std::optional<double> seconds;       // a read without capture
    std::optional<std::string> process;
    std::optional<std::string> contains;
    std::optional<std::int64_t> maxLines;
    static DeviceLogArguments read(const nlohmann::json& arguments) {
        // The braces fill the fields in the order they are declared. Several share a type, so a
        // swapped pair would still compile.
        return {deviceArgument(arguments),
                stringArgument("capture", arguments),
                numberArgument("seconds", arguments),
                stringArgument("process", arguments),
                stringArgument("contains", arguments),
                intArgument("max_lines", arguments)};
    }
};

// "HH:mm:ss" in this computer's time zone.
std::string deviceLogClockTime(std::chrono::system_clock::time_point time) {
    // Fractions of a second are dropped, not rounded: 10:00:59.9 reads "10:00:59".
    const std::time_t whole = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    std::tm local{};
    localtime_r(&whole, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

// Blank process names and empty texts count as not given, as they do in deviceLogFilter, so the
// answer promises only filters that will work. Process "Notes" with 50 lines gives "Notes's lines,
// the newest 50"; with nothing to narrow by, the sentence about the stop is left out.
std::string logCaptureStartText(const DeviceLogRequest& request, const DeviceRecord& device,
                                const std::optional<std::chrono::system_clock::time_point>& replacedSince) {
    std::string answer = "Capturing " + device.name + "'s log until capture=stop (an hour at most).";
    if (replacedSince)
        answer += " It replaced a capture running since " + deviceLogClockTime(*replacedSince) +
                  ", whose lines are gone (one capture a device, whoever started it).";
    std::vector<std::string> parts;
    const auto process = text::trimmedBlanks(request.process.value_or(""));
    const auto contains = request.contains.value_or("");
    if (!process.empty() && !contains.empty())
        parts.push_back(process + "'s lines with \"" + contains + "\"");
    else if (!process.empty())
        parts.push_back(process + "'s lines");
    else if (!contains.empty())
        parts.push_back("lines with \"" + contains + "\"");
    if (request.maxLines) parts.push_back("the newest " + std::to_string(*request.maxLines));
    if (parts.empty()) return answer;
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
    return answer + " The stop answers with " + joined +
           ": process, contains or max_lines given to the stop replace these (process=\"\" or contains=\"\" drops "
           "one).";
}

// Three counts meet here: lines read, lines matched and lines returned. With 900, 300 and 200 the
// answer says 900 lines, 300 of the description, and the newest 200. Without a description the
// matched count isn't printed, though it still decides whether the hint about max_lines appears.
std::string logResultText(const DeviceLogResult& result, const DeviceRecord& device,
                          const std::optional<std::string>& description) {
    std::string answer = fmt::format("{}'s log, {:.1f} s: {} lines", device.name, result.seconds, result.read);
    if (description) answer += fmt::format(", {} of {}", result.matched, *description);
    if (static_cast<std::int64_t>(result.lines.size()) < result.matched)
        answer += fmt::format(" (the newest {}: raise max_lines for more)", result.lines.size());
    if (result.stoppedEarly) answer += ". The device stopped sending its log early: " + *result.stoppedEarly;
    if (!result.lines.empty()) {
        answer += ":";
        for (const auto& line : result.lines) answer += "\n" + line.text();
    } else {
        // Tells a filter that let nothing through from a device that sent nothing at all.
        answer += result.read > 0 ? ". None matched." : ". It logged nothing meanwhile.";
    }
    return answer;
}

std::vector<MCPContent> getDeviceLog(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = DeviceLogArguments::read(json);
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    const auto& capture = arguments.capture;
    const auto& seconds = arguments.seconds;
    if (capture && seconds)
        throw TolvaneError("seconds is for a read without capture: capture=start runs until capture=stop (an hour "
                           "at most). Call it again without seconds.",
                           ToolErrorCode::invalidArguments, false);
    auto process = arguments.process;
    auto contains = arguments.contains;
    auto maxLines = arguments.maxLines;
    auto& files = context.host->deviceFiles();

    // A start returns at once, with the filters kept as given. Names and process ids are looked up
    // at the stop, and an absent max_lines stays absent so that the stop can still choose.
    if (capture == "start") {
        const DeviceLogRequest request{process, contains, maxLines};
        const auto replaced = files.startLog(device, request);
        return {MCPContent::makeText(logCaptureStartText(request, device, replaced))};
    }
    std::shared_ptr<DeviceLogCapture> kept;
    if (capture == "stop") {
        kept = files.takeLogCapture(device.udid.text());
        if (!kept)
            throw TolvaneError("No log capture runs for " + device.name + ": call get_device_log capture=start first.",
                               ToolErrorCode::invalidArguments, false);
        // Tests whether the argument was given, not whether it is empty. That is how process="" at
        // the stop overrides a capture started for "Notes": the empty name stays, and
        // deviceLogFilter reads it as no process filter.
        if (!process) process = kept->request.process;
        if (!contains) contains = kept->request.contains;
        if (!maxLines) maxLines = kept->request.maxLines;
    }
    // There may be no running engine; deviceLogFilter then works from the typed name alone. For a
    // stop this lookup comes after the capture, so an app launched meanwhile can still add its
    // process ids. For a plain read it comes before, so an app launched during the read is matched
    // by its names only.
    const auto engine = context.host->runningEngine(device.udid.text());
    const auto choice = deviceLogFilter(process, contains, device, engine);
    const auto limit = maxLines.value_or(deviceLogDefaultLines);

    DeviceLogResult result;
    if (kept) {
        result = files.readCapturedLog(*kept, device, choice.filter, limit);
    } else {
        double span = seconds.value_or(5);
        // The span is held between 1 and 300 seconds, 5 when not given: 0.2 becomes 1 and 900
        // becomes 300.
        if (span <= 1) span = 1;
        if (span > 300) span = 300;
        result = files.readLog(device, span, choice.filter, limit);
    }
    // The structured record is stored only for a call that wants data; the text answer goes out
    // either way.
    if (auto call = MCPCall::current(); call && call->wantsData) storeRecord(call, cliDeviceLog(result));
    return {MCPContent::makeText(logResultText(result, device, choice.description))};
}

}  // namespace tolvane::TolvaneTools
