#pragma once
// A file a tool saved, as the command-line tool receives it beside the
// answer: its path and, as far as the tool knows them, its size, picture
// size, format and length.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct CLISavedFile {
    std::string path;
    std::optional<std::int64_t> bytes;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::string> format;
    std::optional<std::int64_t> durationMs;
    std::optional<std::int64_t> files;

    bool operator==(const CLISavedFile&) const = default;
};

// Absent fields are left out.
void to_json(nlohmann::json& json, const CLISavedFile& record);

}  // namespace tolvane
