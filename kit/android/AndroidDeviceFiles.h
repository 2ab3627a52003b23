#pragma once
// The device-data service over Android emulators and phones as well as
// simulators. An Android device is reached through adb by its serial alone,
// no engine needed: its crash log serves as its reports, its battery and
// storage as its vitals, its log is read back from where a capture began,
// and the files of a debuggable app are reached as the app itself, with the
// device's run-as, whose refusals become plain sentences. Every other
// device goes to the simulator service.
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "simulator/SimulatorDeviceFiles.h"

namespace tolvane {

class AndroidDeviceFiles : public SimulatorDeviceFiles {
public:
    using SimulatorDeviceFiles::SimulatorDeviceFiles;

    DeviceVitals vitals(const DeviceRecord& device) override;

    // The crashes of the device's crash log. The texts of the last listing
    // are kept per device: reading a report takes its text from there (and
    // lists again for one not there), and deleting clears the log, which
    // only goes whole.
    std::vector<DeviceReport> reports(const DeviceRecord& device, bool flush) override;
    std::vector<std::uint8_t> contents(const DeviceReport& report, const DeviceRecord& device) override;
    void deleteReports(const std::vector<DeviceReport>& reports, const DeviceRecord& device) override;

    std::vector<AppFileEntry> appFiles(const std::string& bundleID, const std::string& path,
                                       const DeviceRecord& device) override;
    std::int64_t downloadAppFile(const std::string& bundleID, const std::string& path, const DeviceRecord& device,
                                 const std::filesystem::path& destination) override;
    std::int64_t uploadAppFile(const std::filesystem::path& source, const std::string& bundleID,
                               const std::string& path, const DeviceRecord& device) override;

    std::shared_ptr<DeviceLogCapture> beginLogCapture(const DeviceRecord& device,
                                                      const DeviceLogRequest& request) override;

    // The most an Android upload sends: it goes through the app's shell,
    // whole, in memory.
    static constexpr std::int64_t uploadLimit = 209715200;

    // Runs a shell command as the app (run-as, 60 s) on the device; its
    // standard output. A failure goes through runAsFailure.
    static std::string runAs(const std::string& command, const std::string& package, const std::string& serial);
    // The sentence for a run-as refusal: an app that isn't debuggable, a
    // package that isn't installed; none for any other failure, which then
    // passes on unchanged.
    static std::optional<TolvaneError> runAsFailure(const std::exception& failure, const std::string& package);

protected:
    std::vector<DeviceLogLine> capturedLines(const DeviceLogCapture& capture, const DeviceRecord& device,
                                             const DeviceLogFilter& filter) override;

private:
    // Device UDID → (report path → the crash's text) of its last listing.
    Protected<std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>>> androidCrashes_;
};

}  // namespace tolvane
