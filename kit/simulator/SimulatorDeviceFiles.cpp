#include "simulator/SimulatorDeviceFiles.h"

#include <algorithm>
#include <system_error>

#include "devicedata/DeviceTaskRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "private/VirtualPlatform.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorAppData.h"
#include "simulator/SimulatorReports.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// Whether `inner` is `outer` or lies below it, piece by piece.
bool simFilesIsWithin(const fs::path& inner, const fs::path& outer) {
    auto innerPiece = inner.begin();
    for (auto outerPiece = outer.begin(); outerPiece != outer.end(); ++outerPiece, ++innerPiece) {
        if (outerPiece->empty()) continue;  // a trailing separator
        if (innerPiece == inner.end() || *innerPiece != *outerPiece) return false;
    }
    return true;
}

void simFilesRemoveQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

SimulatorDeviceFiles::SimulatorDeviceFiles(std::optional<fs::path> cache, std::optional<fs::path> reportsFolder)
    : DeviceFiles(std::move(cache)), reportsFolder_(std::move(reportsFolder)) {}

SimulatorDeviceFiles::SimulatorDeviceFiles(std::optional<fs::path> cache, std::optional<fs::path> reportsFolder,
                                           DeviceTaskRunner runner)
    : DeviceFiles(std::move(cache), std::move(runner)), reportsFolder_(std::move(reportsFolder)) {}

SimulatorDeviceFiles::~SimulatorDeviceFiles() = default;

fs::path SimulatorDeviceFiles::defaultReportsFolder() { return priv::virtualSimulatorHome() / "DiagnosticReports"; }

SimulatorReports& SimulatorDeviceFiles::simulatorReports() {
    std::lock_guard guard(reportsMutex_);
    if (!reports_) reports_ = std::make_unique<SimulatorReports>(reportsFolder_.value_or(defaultReportsFolder()));
    return *reports_;
}

std::vector<DeviceReport> SimulatorDeviceFiles::reports(const DeviceRecord& device, bool flush) {
    if (!device.isSimulator()) return DeviceFiles::reports(device, flush);
    return simulatorReports().reports(device.udid.text());
}

std::vector<std::uint8_t> SimulatorDeviceFiles::contents(const DeviceReport& report, const DeviceRecord& device) {
    if (!device.isSimulator()) return DeviceFiles::contents(report, device);
    const auto bytes = simulatorReports().contents(report);
    return {bytes.begin(), bytes.end()};
}

void SimulatorDeviceFiles::deleteReports(const std::vector<DeviceReport>& reports, const DeviceRecord& device) {
    if (!device.isSimulator()) return DeviceFiles::deleteReports(reports, device);
    simulatorReports().remove(reports);
}

fs::path SimulatorDeviceFiles::download(const DeviceReport& report, const DeviceRecord& device) {
    if (!device.isSimulator()) return DeviceFiles::download(report, device);
    return simulatorReports().file(report);
}

std::map<std::string, fs::path> SimulatorDeviceFiles::fetchIcons(const std::vector<std::string>& bundleIDs,
                                                                 const DeviceRecord& device, const fs::path& folder) {
    if (!device.isSimulator()) return DeviceFiles::fetchIcons(bundleIDs, device, folder);
    return SimulatorAppData::icons(bundleIDs, device, folder);
}

void SimulatorDeviceFiles::copyContainer(const std::string& bundleID, const DeviceRecord& device,
                                         const fs::path& appData,
                                         const std::function<void(const TransferProgress&)>& progress) {
    if (!device.isSimulator()) return DeviceFiles::copyContainer(bundleID, device, appData, progress);
    SimulatorAppData::downloadContainer(bundleID, device, appData);
}

void SimulatorDeviceFiles::putContainer(const std::string& bundleID, const DeviceRecord& device,
                                        const fs::path& content,
                                        const std::function<void(const TransferProgress&)>& progress) {
    if (!device.isSimulator()) return DeviceFiles::putContainer(bundleID, device, content, progress);
    SimulatorAppData::replaceContainer(bundleID, device, content);
}

fs::path SimulatorDeviceFiles::containedFile(const fs::path& container, const std::string& cleanPath,
                                             const std::string& bundleID) {
    const auto root = fs::weakly_canonical(container);
    const auto target = fs::weakly_canonical(cleanPath.empty() ? container : container / cleanPath);
    if (!simFilesIsWithin(target, root))
        throw TolvaneError(cleanPath + " leads out of " + bundleID + "'s container.", ToolErrorCode::invalidArguments,
                           false);
    return target;
}

fs::path SimulatorDeviceFiles::simulatorFile(const std::string& bundleID, const std::string& cleanPath,
                                             const DeviceRecord& device) {
    SimulatorAppData::requireBooted(device);
    const auto container = Simctl::dataContainer(device.udid.text(), bundleID).lexically_normal();
    return containedFile(container, cleanPath, bundleID);
}

std::vector<AppFileEntry> SimulatorDeviceFiles::appFiles(const std::string& bundleID, const std::string& path,
                                                         const DeviceRecord& device) {
    const auto clean = AppFilePath::clean(path);
    if (!device.isSimulator()) return DeviceFiles::appFiles(bundleID, path, device);
    return AppFileEntry::entriesInFolder(simulatorFile(bundleID, clean, device));
}

std::int64_t SimulatorDeviceFiles::downloadAppFile(const std::string& bundleID, const std::string& path,
                                                   const DeviceRecord& device, const fs::path& destination) {
    const auto clean = fileToDownload(path, destination);
    if (!device.isSimulator()) return DeviceFiles::downloadAppFile(bundleID, path, device, destination);
    const auto file = simulatorFile(bundleID, clean, device);
    std::error_code error;
    const auto status = fs::status(file, error);
    if (!fs::exists(status)) throw TolvaneError(bundleID + "'s container has no " + clean + ".");
    if (fs::is_directory(status)) throw TolvaneError(clean + " is a folder in the container: give a file's path.");
    fs::copy_file(file, destination, fs::copy_options::none);
    const auto size = fs::file_size(destination, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t SimulatorDeviceFiles::uploadAppFile(const fs::path& source, const std::string& bundleID,
                                                 const std::string& path, const DeviceRecord& device) {
    const auto clean = fileToUpload(path);
    std::error_code error;
    const auto sourceSize = fs::file_size(source, error);
    const std::int64_t size = error ? 0 : static_cast<std::int64_t>(sourceSize);
    if (!device.isSimulator()) return DeviceFiles::uploadAppFile(source, bundleID, path, device);
    const auto file = simulatorFile(bundleID, clean, device);
    if (fs::is_directory(fs::status(file, error)))
        throw TolvaneError(clean + " is a folder in the container: give a file's path.");
    fs::create_directories(file.parent_path());
    // Copied beside the old file first and renamed over it: a failed copy
    // leaves the old file as it was.
    const auto staging = stagingBeside(file, ".upload");
    try {
        fs::copy_file(source, staging, fs::copy_options::none);
        fs::rename(staging, file);
    } catch (...) {
        simFilesRemoveQuietly(staging);
        throw;
    }
    return size;
}

std::shared_ptr<DeviceLogCapture> SimulatorDeviceFiles::beginLogCapture(const DeviceRecord& device,
                                                                         const DeviceLogRequest& request) {
    if (!device.isSimulator()) return DeviceFiles::beginLogCapture(device, request);
    if (!device.isConnected()) throw TolvaneError("Start " + device.name + " first: a shut-down simulator writes no log.");
    return std::make_shared<DeviceLogCapture>(request);
}

std::vector<DeviceLogLine> SimulatorDeviceFiles::capturedLines(const DeviceLogCapture& capture,
                                                               const DeviceRecord& device,
                                                               const DeviceLogFilter& filter) {
    if (!device.isSimulator()) return DeviceFiles::capturedLines(capture, device, filter);
    std::vector<std::string> arguments{"spawn",   device.udid.text(), "log",     "show",
                                       "--style", "ndjson",    "--info",  "--debug",
                                       "--start", localTimestamp(capture.started)};
    if (auto predicate = logPredicate(filter.processes, filter.pids)) {
        arguments.push_back("--predicate");
        arguments.push_back(*predicate);
    }
    return ndjsonLinesSince(Simctl::run(arguments, 120).stdoutText(), capture.started);
}

}  // namespace tolvane
