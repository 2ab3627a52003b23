#include "nativeengine/LockdownLanguage.h"

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::vector<std::string> textsAt(const nlohmann::json& object, const char* key) {
    std::vector<std::string> texts;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return texts;
    for (const auto& entry : *found) {
        if (!entry.is_string()) return {};
        texts.push_back(entry.get<std::string>());
    }
    return texts;
}

}  // namespace

LockdownLanguage LockdownLanguage::fromJson(const nlohmann::json& json) {
    LockdownLanguage read;
    if (!json.is_object()) return read;
    read.language = textAt(json, "language");
    read.locale = textAt(json, "locale");
    read.languages = textsAt(json, "languages");
    read.locales = textsAt(json, "locales");
    if (const auto restarted = json.find("restarted"); restarted != json.end() && restarted->is_boolean())
        read.restarted = restarted->get<bool>();
    return read;
}

}  // namespace tolvane
