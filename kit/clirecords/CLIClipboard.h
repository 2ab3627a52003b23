#pragma once
// What get_clipboard read, as the command-line tool receives it beside the
// answer: the text (absent when there was none or it was too large to
// read), the type of an image on the clipboard, and the size of a text too
// large to read.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct CLIClipboard {
    std::optional<std::string> text;
    std::optional<std::string> imageType;
    std::optional<std::int64_t> tooLargeBytes;

    bool operator==(const CLIClipboard&) const = default;
};

// Absent values leave their keys out.
void to_json(nlohmann::json& json, const CLIClipboard& record);

}  // namespace tolvane
