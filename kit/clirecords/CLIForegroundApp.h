#pragma once
// The app in front as the command-line tool receives it beside the
// get_foreground_app answer: the same facts as fields.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct CLIForegroundApp {
    std::optional<std::string> app;
    std::optional<std::string> bundleId;
    std::optional<std::vector<std::string>> candidates;
    std::optional<std::int64_t> pid;
    bool springBoard = false;  // the Home Screen (or an iOS alert) is in front
    std::optional<std::string> alert;
    std::optional<std::string> note;

    bool operator==(const CLIForegroundApp&) const = default;
};

// Absent fields are left out.
void to_json(nlohmann::json& json, const CLIForegroundApp& record);

}  // namespace tolvane
