#pragma once
// What set_connectivity did, as the command-line tool receives it beside the
// answer: the state asked of each radio that was asked about, and the radios
// that really changed, in the order they were asked.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct CLIConnectivity {
    std::optional<bool> wifi;
    std::optional<bool> bluetooth;
    std::vector<std::string> changed;  // "wifi", "bluetooth"

    bool operator==(const CLIConnectivity&) const = default;
};

// A radio that wasn't asked about is left out.
void to_json(nlohmann::json& json, const CLIConnectivity& record);

}  // namespace tolvane
