#pragma once
// A device's language after set_language, as the command-line tool receives
// it beside the answer: the language it shows, its languages in order and
// its region format when known.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct DeviceLanguage;

struct CLILanguage {
    std::string language;
    std::vector<std::string> languages;
    std::optional<std::string> locale;

    // The device's first language, else the tag that was asked for.
    static CLILanguage of(const DeviceLanguage& result, const std::string& requested);
    bool operator==(const CLILanguage&) const = default;
};

// A record without a locale leaves the key out.
void to_json(nlohmann::json& json, const CLILanguage& record);

}  // namespace tolvane
