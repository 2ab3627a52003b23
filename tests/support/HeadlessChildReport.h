#pragma once
// What headless_child wrote of one of its starts: "run-<n>" in its folder,
// one "key=value" per line (pid, parent, updatedFrom, args, arg0…).
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tolvane::testing {

inline std::map<std::string, std::string> headlessChildReport(const std::filesystem::path& folder, int run) {
    std::map<std::string, std::string> fields;
    std::ifstream in(folder / ("run-" + std::to_string(run)));
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

}  // namespace tolvane::testing
