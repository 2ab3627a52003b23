#pragma once
// The device-data service over simulators, whose data lies on this
// computer: their crash reports in the diagnostic-reports folder, their
// apps' containers in their data folders (simctl names them), and their
// log, read with the log tool inside the simulator. Other kinds of device
// go to the base.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "devicedata/DeviceFiles.h"

namespace tolvane {

class SimulatorReports;

class SimulatorDeviceFiles : public DeviceFiles {
public:
    // `reportsFolder`: where simulator reports are written; none: the
    // stand-in simulators' "DiagnosticReports" folder.
    explicit SimulatorDeviceFiles(std::optional<std::filesystem::path> cache = std::nullopt,
                                  std::optional<std::filesystem::path> reportsFolder = std::nullopt);
    // With real devices' tasks run by `runner`.
    SimulatorDeviceFiles(std::optional<std::filesystem::path> cache,
                         std::optional<std::filesystem::path> reportsFolder, DeviceTaskRunner runner);
    ~SimulatorDeviceFiles() override;

    // The folder the virtual simulators' reports are written to.
    static std::filesystem::path defaultReportsFolder();

    std::vector<DeviceReport> reports(const DeviceRecord& device, bool flush) override;
    std::vector<std::uint8_t> contents(const DeviceReport& report, const DeviceRecord& device) override;
    void deleteReports(const std::vector<DeviceReport>& reports, const DeviceRecord& device) override;
    std::filesystem::path download(const DeviceReport& report, const DeviceRecord& device) override;

    std::vector<AppFileEntry> appFiles(const std::string& bundleID, const std::string& path,
                                       const DeviceRecord& device) override;
    std::int64_t downloadAppFile(const std::string& bundleID, const std::string& path, const DeviceRecord& device,
                                 const std::filesystem::path& destination) override;
    std::int64_t uploadAppFile(const std::filesystem::path& source, const std::string& bundleID,
                               const std::string& path, const DeviceRecord& device) override;

    std::shared_ptr<DeviceLogCapture> beginLogCapture(const DeviceRecord& device,
                                                      const DeviceLogRequest& request) override;

    // The file a clean path names inside the app's container, with links
    // resolved; refused unless it lies inside the container's resolved
    // folder (a link may not lead out).
    static std::filesystem::path containedFile(const std::filesystem::path& container, const std::string& cleanPath,
                                               const std::string& bundleID);

protected:
    std::map<std::string, std::filesystem::path> fetchIcons(const std::vector<std::string>& bundleIDs,
                                                            const DeviceRecord& device,
                                                            const std::filesystem::path& folder) override;
    std::vector<DeviceLogLine> capturedLines(const DeviceLogCapture& capture, const DeviceRecord& device,
                                             const DeviceLogFilter& filter) override;
    void copyContainer(const std::string& bundleID, const DeviceRecord& device, const std::filesystem::path& appData,
                       const std::function<void(const TransferProgress&)>& progress) override;
    void putContainer(const std::string& bundleID, const DeviceRecord& device, const std::filesystem::path& content,
                      const std::function<void(const TransferProgress&)>& progress) override;

private:
    std::filesystem::path simulatorFile(const std::string& bundleID, const std::string& cleanPath,
                                        const DeviceRecord& device);
    SimulatorReports& simulatorReports();

    std::optional<std::filesystem::path> reportsFolder_;
    std::mutex reportsMutex_;
    std::unique_ptr<SimulatorReports> reports_;
};

}  // namespace tolvane
