#include "devicedata/PSProcesses.h"

#include <algorithm>
#include <string>

#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

std::vector<std::string_view> columnsOf(std::string_view line) {
    std::vector<std::string_view> columns;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\v\f\r", at);
        if (start == std::string_view::npos) break;
        auto end = line.find_first_of(" \t\v\f\r", start);
        if (end == std::string_view::npos) end = line.size();
        columns.push_back(line.substr(start, end - start));
        at = end;
    }
    return columns;
}


}  // namespace

std::vector<DeviceProcess> processesFromPS(std::string_view listing) {
    static const text::Regex appUser("^u\\d+_a\\d+$");
    std::vector<DeviceProcess> processes;
    for (auto line : text::nonEmptyLines(listing)) {
        const auto columns = columnsOf(line);
        if (columns.size() < 3) continue;
        const auto pid = text::decimalInteger(columns[0]);
        if (!pid) continue;
        std::string name(columns[2]);
        for (std::size_t k = 3; k < columns.size(); ++k) name += " " + std::string(columns[k]);
        if (name.starts_with('[')) continue;
        DeviceProcess process;
        process.pid = *pid;
        if (appUser.matches(columns[1])) {
            process.isApp = true;
            process.bundleID = name.substr(0, name.find(':'));
        }
        process.name = std::move(name);
        processes.push_back(std::move(process));
    }
    std::stable_sort(processes.begin(), processes.end(),
                     [](const DeviceProcess& a, const DeviceProcess& b) { return a.pid < b.pid; });
    return processes;
}

}  // namespace tolvane
