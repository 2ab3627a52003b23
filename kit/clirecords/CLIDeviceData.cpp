/*
 * Encodes crash reports, app files and device logs for the command-line tool. The record types
 * each have a to_json, with listings encoding their entries through the entry's overload, while a
 * log is built straight from the DeviceLogResult without a record type between.
 */
#include "clirecords/CLIDeviceData.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devicedata/DeviceLog.h"

namespace tolvane {

void to_json(nlohmann::json& json, const CLICrashReport& record) {
    json = {{"date", record.date}, {"process", record.process}, {"kind", record.kind},
            {"bytes", record.bytes}, {"path", record.path}};
    if (record.bundleId) json["bundleId"] = *record.bundleId;
}

void to_json(nlohmann::json& json, const CLICrashReports& record) {
    json = {{"reports", record.reports}, {"total", record.total}};
}

void to_json(nlohmann::json& json, const CLICrash& record) {
    json = {{"file", record.file}, {"process", record.process}, {"text", record.text}};
    if (record.bundleId) json["bundleId"] = *record.bundleId;
}

void to_json(nlohmann::json& json, const CLIAppFile& record) {
    json = {{"name", record.name}, {"type", record.type}, {"bytes", record.bytes}};
    // An empty text counts as absent too, so a reader sees the key only with something in it.
    if (record.modified && !record.modified->empty()) json["modified"] = *record.modified;
}

void to_json(nlohmann::json& json, const CLIAppFiles& record) {
    json = {{"bundleId", record.bundleId}, {"path", record.path}, {"entries", record.entries}};
}

nlohmann::json cliDeviceLog(const DeviceLogResult& result) {
    auto lines = nlohmann::json::array();
    for (const auto& line : result.lines) {
        nlohmann::json entry = {
            {"time", line.time}, {"process", line.process}, {"level", line.level}, {"message", line.message}};
        if (line.pid) entry["pid"] = *line.pid;
        lines.push_back(std::move(entry));
    }
    // The span is rounded to milliseconds, not cut: 1.2346 s gives 1234.6 and so 1235.
    nlohmann::json record = {{"lines", std::move(lines)},
                             {"matched", result.matched},
                             {"read", result.read},
                             {"durationMs", static_cast<std::int64_t>(std::round(result.seconds * 1000))}};
    if (result.stoppedEarly) record["stoppedEarly"] = *result.stoppedEarly;
    return record;
}

std::string internetDateTime(std::chrono::system_clock::time_point date) {
    // Floors toward the earlier second, so a time half a second before 1970 gives -1, which is
    // 23:59:59, where a cast would give 0.
    const std::time_t whole = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    std::tm utc{};
    gmtime_r(&whole, &utc);
    // A tm counts years from 1900 and months from 0: 124 and 4 print as 2024-05.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace tolvane
