#pragma once
// What the app reads of its own installation: the resource folder
// (<prefix>/share/tolvane, the prefix being the parent of the program's
// folder) and the information dictionary there (Info.json).
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::AppBundle {

std::filesystem::path resourceFolder();
// The dictionary as written at build time; an empty object when it is
// missing or not an object.
nlohmann::json infoDictionary();

}  // namespace tolvane::AppBundle
