#pragma once
// The language settings a real device's bridge session answers for
// "get_language" and "set_language": the interface language and region
// format it has, the ones it offers, and whether applying a change
// restarted its interface.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct LockdownLanguage {
    std::optional<std::string> language;
    std::optional<std::string> locale;
    std::vector<std::string> languages;  // the languages the device offers
    std::vector<std::string> locales;    // the region formats the device offers
    bool restarted = false;

    bool operator==(const LockdownLanguage&) const = default;

    // Field by field from the answer: a missing key or one of another type
    // (a list with anything but texts in it too) leaves its field empty; an
    // answer that isn't an object leaves them all empty.
    static LockdownLanguage fromJson(const nlohmann::json& json);
};

}  // namespace tolvane
