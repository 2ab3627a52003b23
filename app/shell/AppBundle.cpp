/*
 * Finds the resource folder and reads Info.json from it, with a fallback for each.
 */
#include "shell/AppBundle.h"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/InstallLayout.h"

namespace tolvane::AppBundle {

std::filesystem::path resourceFolder() {
    return InstallLayout::folder({InstallLayout::Binary::program, InstallLayout::Folder::share})
        .value_or(std::filesystem::path("share") / "tolvane");
}

nlohmann::json infoDictionary() {
    std::ifstream file(resourceFolder() / "Info.json", std::ios::binary);
    if (!file) return nlohmann::json::object();
    // With exceptions off, malformed text parses to a discarded value, which isn't an object, so
    // the result is the empty one.
    auto info = nlohmann::json::parse(file, nullptr, false);
    return info.is_object() ? info : nlohmann::json::object();
}

}  // namespace tolvane::AppBundle
