#include "devicedata/DeviceFiles.h"

#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

TolvaneError deviceFilesUnserved(const char* what) {
    return TolvaneError::refusal(ToolErrorCode::unsupported,
                                 std::string("Tolvane can't read this device's ") + what + " in this build.");
}

}  // namespace

DeviceFiles::DeviceFiles(std::optional<std::filesystem::path> cache)
    : cache_(cache ? std::move(*cache) : paths::tolvaneCaches() / "DeviceFiles") {}

std::string DeviceFiles::adbSerial(const DeviceRecord& device) {
    std::optional<std::string> serial;
    if (device.emulator && device.emulator->serial)
        serial = device.emulator->serial;
    else if (device.androidPhone)
        if (const auto link = device.androidPhone->activeLink()) serial = link->serial;
    if (serial && device.isConnected()) return *serial;
    if (device.isAndroidPhone()) throw TolvaneError(notReadyMessage(device));
    throw TolvaneError::localized(LocalizedString("Start %@ first.", {device.name}));
}

std::string DeviceFiles::notReadyMessage(const DeviceRecord& device) {
    const auto issue = device.issue(false);
    if (!issue) return device.name + " is still connecting. Try again in a moment.";
    return device.name + " isn't ready (" + issue->label(device).english + "): " + issue->hint(device).english;
}

const AgentText& DeviceFiles::androidContainersUnsupported() {
    static const AgentText text(LocalizedString(
        "App data containers are an iOS feature here; on Android use Android Studio's Device Explorer "
        "(data/data/<package>) for a debuggable app."));
    return text;
}

fs::path DeviceFiles::deviceCache(const DeviceRecord& device) const { return cache_ / device.udid; }

DeviceVitals DeviceFiles::vitals(const DeviceRecord&) {
    throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                "Tolvane can't read this device's battery or storage in this build.");
}

std::map<std::string, fs::path> DeviceFiles::icons(const std::vector<std::string>& bundleIDs,
                                                   const DeviceRecord& device) {
    const auto folder = deviceCache(device) / "Icons";
    std::map<std::string, fs::path> found;
    std::vector<std::string> missing;
    for (const auto& bundleID : bundleIDs) {
        const auto file = folder / (bundleID + ".png");
        std::error_code error;
        if (fs::exists(file, error))
            found[bundleID] = file;
        else
            missing.push_back(bundleID);
    }
    // Android apps' icons are never fetched: only files already there count.
    if (missing.empty() || device.isAndroid()) return found;
    for (auto& [bundleID, file] : fetchIcons(missing, device, folder)) found[bundleID] = std::move(file);
    return found;
}

std::map<std::string, fs::path> DeviceFiles::fetchIcons(const std::vector<std::string>&, const DeviceRecord&,
                                                        const fs::path&) {
    throw deviceFilesUnserved("app icons");
}

std::vector<DeviceReport> DeviceFiles::reports(const DeviceRecord&, bool) { throw deviceFilesUnserved("reports"); }

std::vector<std::uint8_t> DeviceFiles::contents(const DeviceReport&, const DeviceRecord&) {
    throw deviceFilesUnserved("reports");
}

void DeviceFiles::deleteReports(const std::vector<DeviceReport>& reports, const DeviceRecord&) {
    if (reports.empty()) return;
    throw deviceFilesUnserved("reports");
}

std::string DeviceFiles::localReportName(const DeviceReport& report) {
    const auto pieces = text::nonEmptyPieces(report.path, '/');
    if (pieces.size() <= 1) return report.name;
    std::string joined;
    for (const auto piece : pieces) joined += (joined.empty() ? "" : " ") + std::string(piece);
    return joined;
}

fs::path DeviceFiles::download(const DeviceReport& report, const DeviceRecord& device) {
    const auto target = deviceCache(device) / "Reports" / localReportName(report);
    std::error_code error;
    const auto size = fs::file_size(target, error);
    if (!error && size > 0 && static_cast<std::int64_t>(size) == report.size) return target;
    const auto bytes = contents(report, device);
    fs::create_directories(target.parent_path());
    writeFileReplacing(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The copy carries the report's date; a date that can't be set is no failure.
    if (report.modified != DeviceReport::distantPast)
        fs::last_write_time(target, std::chrono::file_clock::from_sys(report.modified), error);
    return target;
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

void DeviceFiles::downloadContainer(const std::string&, const DeviceRecord& device, const std::filesystem::path&) {
    if (device.isAndroid()) throw TolvaneError(androidContainersUnsupported());
    throw deviceFilesUnserved("app containers");
}

std::string DeviceFiles::fileToDownload(const std::string& path, const fs::path& destination) {
    auto clean = AppFilePath::clean(path);
    if (clean.empty())
        throw TolvaneError("Give the file's path in the container, such as Documents/log.txt",
                           ToolErrorCode::invalidArguments, false);
    fs::create_directories(destination.parent_path());
    return clean;
}

std::string DeviceFiles::fileToUpload(const std::string& path) {
    auto clean = AppFilePath::clean(path);
    if (clean.empty())
        throw TolvaneError("Give where the file goes in the container, such as Documents/fixture.json",
                           ToolErrorCode::invalidArguments, false);
    return clean;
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
