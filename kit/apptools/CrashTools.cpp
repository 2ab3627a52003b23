// list_crashes and get_crash: a device's diagnostic reports, read from its
// record alone (no engine, no mirror).
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "apptools/DataToolTexts.h"
#include "build/BuildRunner.h"
#include "clirecords/CLIDeviceData.h"
#include "clirecords/CLIRecords.h"
#include "devicedata/CrashReport.h"
#include "devicedata/CrashSymbolicator.h"
#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "logging/LogFile.h"
#include "mcp/MCPCall.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

constexpr std::int64_t crashListDefaultLimit = 30;
// The highest number of rows one answer can hold, whatever limit the call gives.
constexpr std::int64_t crashListMostLines = 500;
constexpr std::size_t crashSummaryFrames = 25;
// Lines of an Android report that get_crash returns unless full is set. Reports of other devices
// are cut by crashSummaryFrames instead.
constexpr std::size_t androidCrashLines = 80;

// What list_crashes is given.
struct ListCrashesArguments {
    std::optional<std::string> device;
    // Compared as text with the singular name of each report's kind, so a word that names no kind
    // isn't refused: it matches nothing and gets the "No … reports" answer.
    std::string kind;     // a report kind, or "all"
    std::string process;  // a process or app name in the reports; empty: any
    std::int64_t limit = crashListDefaultLimit;
    static ListCrashesArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("kind", arguments).value_or("crash"),
                stringArgument("process", arguments).value_or(""),
                intArgument("limit", arguments).value_or(crashListDefaultLimit)};
    }
};

// What get_crash is given.
struct GetCrashArguments {
    std::optional<std::string> device;
    std::optional<std::string> path;     // a report's path or name, from list_crashes
    std::optional<std::string> process;  // else the newest crash of this process or app
    bool full = false;
    static GetCrashArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("path", arguments), stringArgument("process", arguments),
                boolArgument("full", arguments).value_or(false)};
    }
};

// A loose match, on part of the process name or of the bundle identifier in any letter case. Both
// callers make sure that app isn't empty first.
bool crashReportIsOf(const DeviceReport& report, const std::string& app) {
    if (text::containsCaseInsensitive(report.process(), app)) return true;
    const auto bundleID = report.bundleID();
    return bundleID && text::containsCaseInsensitive(*bundleID, app);
}

// Splits at line feeds and keeps empty lines. The result has at least one entry, and a closing
// line feed adds an empty last one: "a\nb\n" gives "a", "b" and "".
std::vector<std::string> crashLinesOf(const std::string& whole) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        auto end = whole.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(whole.substr(start));
            return lines;
        }
        lines.push_back(whole.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string timestamp(std::chrono::system_clock::time_point date) { return DeviceFiles::localTimestamp(date); }

std::vector<MCPContent> listCrashes(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ListCrashesArguments::read(json);
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    const auto& kind = arguments.kind;
    // Trimmed first, so that a process of blanks alone counts as no filter.
    const std::string app(text::trimmedSpacesAndTabs(arguments.process));
    const auto all = context.host->deviceFiles().reports(device, true);

    // These point into `all`, which has to stay alive and unchanged until the answer is written.
    std::vector<const DeviceReport*> kept;
    for (const auto& report : all) {
        if (kind != "all" && DeviceReport::singular(report.kind()) != kind) continue;
        if (!app.empty() && !crashReportIsOf(report, app)) continue;
        kept.push_back(&report);
    }
    // Counted before the limit is applied: the record's total and the answer's first line give
    // every match, even when fewer rows follow.
    const auto count = static_cast<std::int64_t>(kept.size());
    // A limit of 0 or -5 becomes 1 and one of 9000 becomes 500, so a non-empty result shows at
    // least one row.
    const auto limit = std::clamp<std::int64_t>(arguments.limit, 1, crashListMostLines);
    const auto shown = std::min(count, limit);

    // Stored ahead of the check for no matches, so a call that wants data gets a record with total
    // 0 too.
    if (auto call = MCPCall::current(); call && call->wantsData) {
        CLICrashReports record;
        record.total = count;
        for (std::int64_t i = 0; i < shown; ++i) {
            const auto& report = *kept[static_cast<std::size_t>(i)];
            record.reports.push_back({internetDateTime(report.modified), report.process(), report.bundleID(),
                                      DeviceReport::singular(report.kind()), report.size, report.path});
        }
        storeRecord(call, record);
    }

    const std::string noun = kind == "all" ? "reports" : kind + " reports";
    // The number in brackets counts the reports before filtering, which tells a filter that
    // matched nothing from a device without reports.
    if (count == 0)
        return {MCPContent::makeText("No " + noun + (app.empty() ? "" : " for " + app) + " on " + device.name + " (" +
                                     std::to_string(all.size()) + " reports in all).")};
    // Nothing is sorted here: "newest first" rests on the order in which reports() returns the
    // list, which the filter loop keeps.
    std::string answer = fmt::format("{} {} on {}, newest first:", count, noun, device.name);
    for (std::int64_t i = 0; i < shown; ++i) {
        const auto& report = *kept[static_cast<std::size_t>(i)];
        // Process and path come from the device; they are escaped so that a line break in one
        // can't pass for another row.
        answer += "\n" + timestamp(report.modified) + "  " + text::escapedForDisplay(report.process()) + "  " +
                  DeviceReport::singular(report.kind()) + "  " + fileByteCountText(report.size) + "  " +
                  text::escapedForDisplay(report.path);
    }
    // With 45 matches and a limit of 30 this says 15 more.
    if (count > limit) answer += fmt::format("\n\u2026 {} more (raise limit)", count - limit);
    return {MCPContent::makeText(std::move(answer))};
}

// Where an agent that named a process with no crash reports turns next.
constexpr const char* listCrashesStep = " Call list_crashes to see the processes that have crash reports there.";

// Picks one report from the device's list, downloads it and answers with its text, shortened
// unless full is set, followed by notes that include the local copy's path.
std::vector<MCPContent> getCrash(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = GetCrashArguments::read(json);
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    auto& files = context.host->deviceFiles();
    const auto& path = arguments.path;
    const auto& process = arguments.process;
    const auto reports = files.reports(device, !path);

    const DeviceReport* chosen = nullptr;
    // A non-empty path wins over process. When it matches nothing the call ends there, without
    // trying the process.
    if (path && !path->empty()) {
        // Listed paths are compared with a leading slash, so "logs/a.ips" is looked up as
        // "/logs/a.ips". The bare name is compared as given, and the first report in the list wins
        // if several share it.
        const auto wanted = path->starts_with("/") ? *path : "/" + *path;
        for (const auto& report : reports)
            if (report.path == wanted || report.name == *path) {
                chosen = &report;
                break;
            }
        if (!chosen)
            throw TolvaneError(
                "No report at " + *path + " on " + device.name + ". Call list_crashes for the current list.",
                ToolErrorCode::notFound, false);
    } else if (process && !process->empty()) {
        // Whole names go first, so that asking for "Notes" doesn't return a newer crash of
        // "NotesWidget". The first hit counts as the newest, which again relies on the list's
        // order. The bundle identifier must match here in letter case as well.
        for (const auto& report : reports) {
            if (report.kind() != DeviceReport::Kind::crash) continue;
            const auto bundleID = report.bundleID();
            if (text::equalsCaseInsensitive(report.process(), *process) || (bundleID && *bundleID == *process)) {
                chosen = &report;
                break;
            }
        }
        // Only when no whole name matched does part of a name do, by the same rule as the
        // list_crashes filter.
        if (!chosen)
            for (const auto& report : reports)
                if (report.kind() == DeviceReport::Kind::crash && crashReportIsOf(report, *process)) {
                    chosen = &report;
                    break;
                }
        if (!chosen)
            throw TolvaneError("No crash reports for " + *process + " on " + device.name + "." + listCrashesStep,
                               ToolErrorCode::notFound, false);
    } else {
        throw TolvaneError("Give path (from list_crashes) or process.", ToolErrorCode::invalidArguments,
                           false);
    }

    const auto local = files.download(*chosen, device);
    const bool full = arguments.full;
    const auto bytes = paths::readContents(local);
    if (!bytes) throw TolvaneError("Couldn't read " + local.string() + ".");

    std::string body;
    std::vector<std::string> notes;
    // The listing's identifier is the fallback; the one read from the report itself replaces it
    // further down when there is one.
    std::optional<std::string> bundleID = chosen->bundleID();
    if (device.isAndroid()) {
        body = text::fromBytesLossy(*bytes);
        if (!full) {
            auto lines = crashLinesOf(body);
            if (lines.size() > androidCrashLines) {
                // Worked out before the resize, which would leave nothing to count. A report of
                // 200 lines keeps 80 and says 120 more; one of exactly 80 stays whole.
                const auto more = lines.size() - androidCrashLines;
                lines.resize(androidCrashLines);
                body.clear();
                for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
                body += fmt::format("\n\u2026 {} more lines (full=true)", more);
            }
        }
        notes.push_back("Full report: " + local.string());
    } else {
        CrashReport report(*bytes);
        const auto last = context.host->buildRunner().lastResult();
        // The last build's symbols are used only if it succeeded and its bundle identifier equals
        // the report's, since another app's build can't name these frames.
        if (last && last->succeeded && last->appPath && last->bundleID && report.bundleID &&
            *report.bundleID == *last->bundleID) {
            // Has to run before the body is taken from the report below, or the names found would
            // be missing from the text.
            const int named = CrashSymbolicator::symbolicate(report, *last->appPath);
            if (named >= 1)
                notes.push_back(fmt::format("Symbolicated {} frames with the build_and_run build ({}).", named,
                                            *last->appPath));
        }
        body = full ? report.text : report.summary(crashSummaryFrames);
        notes.push_back("Full report: " + local.string());
        if (report.bundleID) bundleID = report.bundleID;
    }

    // The record holds the same body as the answer, shortened or full, but not the notes.
    if (auto call = MCPCall::current(); call && call->wantsData)
        storeRecord(call, CLICrash{local.string(), chosen->process(), bundleID, body});
    std::string answer = body + (device.isAndroid() ? "\n" : "\n\n");
    // Both branches add the local path as the last note, so the answer ends with it.
    for (std::size_t i = 0; i < notes.size(); ++i) answer += (i ? "\n" : "") + notes[i];
    return {MCPContent::makeText(std::move(answer))};
}

}  // namespace tolvane::TolvaneTools
