#pragma once
// The records the command-line tool reads beside the answers of the device
// data tools: crash report listings and reports, app container listings and
// device logs. Absent optional values are left out when encoded.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct DeviceLogResult;

struct CLICrashReport {
    std::string date;  // internet date-time, UTC, whole seconds
    std::string process;
    std::optional<std::string> bundleId;
    std::string kind;
    std::int64_t bytes = 0;
    std::string path;
};

struct CLICrashReports {
    std::vector<CLICrashReport> reports;
    std::int64_t total = 0;
};

struct CLICrash {
    std::string file;
    std::string process;
    std::optional<std::string> bundleId;
    std::string text;
};

struct CLIAppFile {
    std::string name;
    std::string type;
    std::int64_t bytes = 0;
    std::optional<std::string> modified;
};

struct CLIAppFiles {
    std::string bundleId;
    std::string path;
    std::vector<CLIAppFile> entries;
};

void to_json(nlohmann::json& json, const CLICrashReport& record);
void to_json(nlohmann::json& json, const CLICrashReports& record);
void to_json(nlohmann::json& json, const CLICrash& record);
void to_json(nlohmann::json& json, const CLIAppFile& record);
void to_json(nlohmann::json& json, const CLIAppFiles& record);

// A device log result as the command-line tool reads it: its lines without
// their user ids, and the span in whole milliseconds.
nlohmann::json cliDeviceLog(const DeviceLogResult& result);

// "2024-05-01T12:03:05Z".
std::string internetDateTime(std::chrono::system_clock::time_point date);

}  // namespace tolvane
