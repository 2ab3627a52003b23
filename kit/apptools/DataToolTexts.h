#pragma once
// What the device data tools (crash reports, app files, the device log)
// share: the form of dates in their answers.
#include <chrono>
#include <optional>
#include <string>

namespace tolvane {
struct DeviceLogRequest;
struct DeviceLogResult;
struct DeviceRecord;
}  // namespace tolvane

namespace tolvane::TolvaneTools {

// "yyyy-MM-dd HH:mm:ss", 24-hour clock, in this computer's time zone,
// whatever the user's locale.
std::string timestamp(std::chrono::system_clock::time_point date);

// The answer to a log capture's start: what the stop will answer with, and
// that a running capture was replaced (its start, "HH:mm:ss").
std::string logCaptureStartText(const DeviceLogRequest& request, const DeviceRecord& device,
                                const std::optional<std::chrono::system_clock::time_point>& replacedSince);
// The answer to a log read or a capture's stop.
std::string logResultText(const DeviceLogResult& result, const DeviceRecord& device,
                          const std::optional<std::string>& description);

}  // namespace tolvane::TolvaneTools
