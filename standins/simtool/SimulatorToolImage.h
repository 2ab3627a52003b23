#pragma once
// What the stand-in's simulator clang builds: a copy of the tool program
// with a note at its end that names the tool and the entitlements it was
// built with. The loader ignores bytes past the program's own, so the copy
// runs as it is; the program reads its note back from /proc/self/exe.
//
// The note: its JSON text ({"tool": name, "entitlements": [keys]}), then
// the text's length as 8 little-endian bytes, then the 8 bytes "TLVTOOL1".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::simtool {

struct ToolNote {
    std::string tool;                       // "fold", "open-app"
    std::vector<std::string> entitlements;  // the keys granted

    bool operator==(const ToolNote&) const = default;
};

// The note as bytes to append to the program.
std::string noteBytes(const ToolNote& note);
// The note at the end of a file's bytes; nothing when it has none (or a
// damaged one).
std::optional<ToolNote> readNote(const std::string& bytes);
std::optional<ToolNote> readNote(const std::filesystem::path& file);

}  // namespace tolvane::simtool
