#include "shell/AppBundle.h"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace tolvane::AppBundle {

std::filesystem::path resourceFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return program.parent_path().parent_path() / "share" / "tolvane";
}

nlohmann::json infoDictionary() {
    std::ifstream file(resourceFolder() / "Info.json", std::ios::binary);
    if (!file) return nlohmann::json::object();
    auto info = nlohmann::json::parse(file, nullptr, false);
    return info.is_object() ? info : nlohmann::json::object();
}

}  // namespace tolvane::AppBundle
