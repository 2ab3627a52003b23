#include "devicedata/DeviceFiles.h"

#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "devices/DeviceRecord.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

TolvaneError deviceFilesUnserved(const char* what) {
    return TolvaneError::refusal(ToolErrorCode::unsupported,
                                 std::string("Tolvane can't read this device's ") + what + " in this build.");
}

}  // namespace

DeviceFiles::DeviceFiles(std::optional<std::filesystem::path> cache)
    : cache_(cache ? std::move(*cache) : paths::tolvaneCaches() / "DeviceFiles") {}

DeviceVitals DeviceFiles::vitals(const DeviceRecord&) {
    throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                "Tolvane can't read this device's battery or storage in this build.");
}

std::vector<DeviceReport> DeviceFiles::reports(const DeviceRecord&, bool) { throw deviceFilesUnserved("reports"); }

std::filesystem::path DeviceFiles::download(const DeviceReport&, const DeviceRecord&) {
    throw deviceFilesUnserved("reports");
}

std::string DeviceFiles::localTimestamp(std::chrono::system_clock::time_point date) {
    const std::time_t whole = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    std::tm local{};
    localtime_r(&whole, &local);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

std::string DeviceFiles::containerName(const std::string& bundleID, std::chrono::system_clock::time_point date) {
    const auto since = date.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t whole = seconds.count();
    std::tm local{};
    localtime_r(&whole, &local);
    return fmt::format("{} {:04}-{:02}-{:02} {:02}:{:02}.{:02}.{:03}.xcappdata", bundleID, local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
}

void DeviceFiles::downloadContainer(const std::string&, const DeviceRecord&, const std::filesystem::path&) {
    throw deviceFilesUnserved("app containers");
}

std::vector<AppFileEntry> DeviceFiles::appFiles(const std::string&, const std::string&, const DeviceRecord&) {
    throw deviceFilesUnserved("app containers");
}

std::int64_t DeviceFiles::downloadAppFile(const std::string&, const std::string&, const DeviceRecord&,
                                          const std::filesystem::path&) {
    throw deviceFilesUnserved("app containers");
}

std::int64_t DeviceFiles::uploadAppFile(const std::filesystem::path&, const std::string&, const std::string&,
                                        const DeviceRecord&) {
    throw deviceFilesUnserved("app containers");
}

std::shared_ptr<DeviceLogCapture> DeviceFiles::beginLogCapture(const DeviceRecord&, const DeviceLogRequest&) {
    throw deviceFilesUnserved("log");
}

std::vector<DeviceLogLine> DeviceFiles::capturedLines(const DeviceLogCapture&, const DeviceRecord&,
                                                      const DeviceLogFilter&) {
    throw deviceFilesUnserved("log");
}

std::optional<std::chrono::system_clock::time_point> DeviceFiles::startLog(const DeviceRecord& device,
                                                                           const DeviceLogRequest& request) {
    auto capture = beginLogCapture(device, request);
    std::shared_ptr<DeviceLogCapture> replaced;
    logCaptures_.write([&](auto& captures) {
        auto& slot = captures[device.udid];
        replaced = std::exchange(slot, std::move(capture));
    });
    if (!replaced) return std::nullopt;
    return replaced->started;
}

std::shared_ptr<DeviceLogCapture> DeviceFiles::takeLogCapture(const std::string& udid) {
    return logCaptures_.write([&](auto& captures) -> std::shared_ptr<DeviceLogCapture> {
        auto found = captures.find(udid);
        if (found == captures.end()) return nullptr;
        auto capture = std::move(found->second);
        captures.erase(found);
        return capture;
    });
}

DeviceLogResult DeviceFiles::readCapturedLog(const DeviceLogCapture& capture, const DeviceRecord& device,
                                             const DeviceLogFilter& filter, std::int64_t limit) {
    const std::chrono::duration<double> span = std::chrono::system_clock::now() - capture.started;
    auto result = filteredLog(capturedLines(capture, device, filter), filter, limit);
    result.seconds = span.count();
    result.stoppedEarly = capture.failure.get();
    return result;
}

}  // namespace tolvane
