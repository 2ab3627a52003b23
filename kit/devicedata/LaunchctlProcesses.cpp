#include "devicedata/LaunchctlProcesses.h"

#include <algorithm>
#include <charconv>

namespace tolvane {

namespace {

constexpr std::string_view appPrefix = "UIKitApplication:";

std::vector<std::string_view> tabColumns(std::string_view line) {
    std::vector<std::string_view> columns;
    for (;;) {
        const auto tab = line.find('\t');
        columns.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return columns;
        line.remove_prefix(tab + 1);
    }
}

}  // namespace

std::vector<DeviceProcess> processesFromLaunchctl(std::string_view listing) {
    std::vector<DeviceProcess> processes;
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        auto line = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto columns = tabColumns(line);
        if (columns.size() < 3) continue;
        std::int64_t pid = 0;
        const auto first = columns[0];
        const auto [rest, error] = std::from_chars(first.data(), first.data() + first.size(), pid);
        if (error != std::errc() || rest != first.data() + first.size() || pid <= 0) continue;
        DeviceProcess process;
        process.pid = pid;
        process.name = std::string(columns[2]);
        if (columns[2].starts_with(appPrefix)) {
            auto bundle = columns[2].substr(appPrefix.size());
            bundle = bundle.substr(0, bundle.find('['));
            if (!bundle.empty()) {
                process.isApp = true;
                process.bundleID = std::string(bundle);
            }
        }
        processes.push_back(std::move(process));
    }
    std::stable_sort(processes.begin(), processes.end(),
                     [](const DeviceProcess& a, const DeviceProcess& b) { return a.pid < b.pid; });
    return processes;
}

}  // namespace tolvane
