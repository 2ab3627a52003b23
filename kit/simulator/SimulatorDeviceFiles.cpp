#include "simulator/SimulatorDeviceFiles.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "devices/DeviceRecord.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "private/VirtualPlatform.h"
#include "protocols/plist/PropertyList.h"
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

// A hidden name beside `target`, unique to this call.
fs::path simFilesStagingName(const fs::path& target, const std::string& suffix) {
    return target.parent_path() / ("." + Uuid::random().string() + suffix);
}

void simFilesWriteInfo(const fs::path& file, const std::string& bundleID, const DeviceRecord& device) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    PlistDate created{seconds.count(), static_cast<std::uint32_t>(
                                           std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
    PlistDictionary info;
    info.set("Version", 1);
    info.set("CFBundleIdentifier", bundleID);
    info.set("CFBundleName", bundleID);
    info.set("CFBundleShortVersionString", "");
    info.set("DeviceIdentifier", device.udid);
    info.set("DeviceName", device.name);
    info.set("DeviceModel", device.productType.value_or(""));
    info.set("DeviceOSVersion", device.osVersion.value_or(""));
    info.set("DateCreated", created);
    const auto text = PropertyList(std::move(info)).xml();
    const auto staging = simFilesStagingName(file, ".plist");
    {
        std::FILE* out = std::fopen(staging.c_str(), "we");
        if (!out) throw fs::filesystem_error("can't write", staging, std::error_code(errno, std::generic_category()));
        const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        const bool closed = std::fclose(out) == 0;
        if (!written || !closed) {
            simFilesRemoveQuietly(staging);
            throw fs::filesystem_error("can't write", staging, std::make_error_code(std::errc::io_error));
        }
    }
    fs::rename(staging, file);
}

}  // namespace

SimulatorDeviceFiles::SimulatorDeviceFiles(std::optional<fs::path> cache, std::optional<fs::path> reportsFolder)
    : DeviceFiles(std::move(cache)), reportsFolder_(std::move(reportsFolder)) {}

SimulatorDeviceFiles::~SimulatorDeviceFiles() = default;

fs::path SimulatorDeviceFiles::defaultReportsFolder() { return priv::virtualSimulatorHome() / "DiagnosticReports"; }

SimulatorReports& SimulatorDeviceFiles::simulatorReports() {
    std::lock_guard guard(reportsMutex_);
    if (!reports_) reports_ = std::make_unique<SimulatorReports>(reportsFolder_.value_or(defaultReportsFolder()));
    return *reports_;
}

std::vector<DeviceReport> SimulatorDeviceFiles::reports(const DeviceRecord& device, bool flush) {
    if (!device.isSimulator()) return DeviceFiles::reports(device, flush);
    return simulatorReports().reports(device.udid);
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

void SimulatorDeviceFiles::downloadContainer(const std::string& bundleID, const DeviceRecord& device,
                                             const fs::path& package) {
    if (!device.isSimulator()) return DeviceFiles::downloadContainer(bundleID, device, package);
    fs::create_directories(package.parent_path());
    const auto staging = simFilesStagingName(package, ".xcappdata");
    fs::create_directories(staging / "AppData");
    try {
        SimulatorAppData::downloadContainer(bundleID, device, staging / "AppData");
        simFilesWriteInfo(staging / "AppDataInfo.plist", bundleID, device);
        // The old package goes only once the new one is complete.
        if (fs::exists(fs::symlink_status(package))) fs::remove_all(package);
        fs::rename(staging, package);
    } catch (...) {
        simFilesRemoveQuietly(staging);
        throw;
    }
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
    const auto container = Simctl::dataContainer(device.udid, bundleID).lexically_normal();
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
    const auto staging = simFilesStagingName(file, ".upload");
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
    std::vector<std::string> arguments{"spawn",   device.udid, "log",     "show",
                                       "--style", "ndjson",    "--info",  "--debug",
                                       "--start", localTimestamp(capture.started)};
    if (auto predicate = logPredicate(filter.processes, filter.pids)) {
        arguments.push_back("--predicate");
        arguments.push_back(*predicate);
    }
    return ndjsonLinesSince(Simctl::run(arguments, 120).stdoutText(), capture.started);
}

}  // namespace tolvane
