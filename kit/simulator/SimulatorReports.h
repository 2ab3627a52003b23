#pragma once
// The crash, spin and hang reports of apps run in a simulator. The host
// writes them into the user's diagnostic-reports folder among everyone
// else's; a simulator's carry its coalition name,
// "com.apple.CoreSimulator.SimDevice.<UDID>". What each file says about its
// owner is cached by path and read again only when the file's size changes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devicedata/DeviceReport.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/Lock.h"

namespace tolvane {

class SimulatorReports {
public:
    // What was read of one file.
    struct Owner {
        std::int64_t size = 0;
        std::optional<DeviceIdentifier> udid;  // the coalition's
        std::optional<DeviceReport::Header> header;
        bool operator==(const Owner&) const = default;
    };

    // ~/Library/Logs/DiagnosticReports.
    static std::filesystem::path defaultFolder();

    // The folder and its "Retired" subfolder are read.
    explicit SimulatorReports(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    // The simulator's reports, newest first; never fails (what can't be
    // listed or read is left out).
    std::vector<DeviceReport> reports(const std::string& udid);
    // The whole file. Throws "<name> is no longer on this computer. List the
    // reports again." when it is gone.
    std::string contents(const DeviceReport& report) const;
    // The file's path while it exists; else the same failure.
    std::filesystem::path file(const DeviceReport& report) const;
    // Removes the files in order; a file already gone is passed over, any
    // other failure stops there and is thrown.
    void remove(const std::vector<DeviceReport>& reports);

    // The owner read from the first 16 KiB of a file of this size.
    static Owner readOwner(const std::filesystem::path& path, std::int64_t size);

private:
    std::vector<DeviceReport> scan(const std::string& udid);

    std::filesystem::path folder_;
    Protected<std::map<std::string, Owner>> owners_;
};

}  // namespace tolvane
