#pragma once
// Entries of an app's data container and the paths callers give inside it.
// Every path is first reduced to a clean relative path, which refuses any
// ".." piece, so nothing a caller names can climb out of the container.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct AppFileEntry {
    enum class Kind { file, directory, link, other };

    std::string name;
    Kind kind = Kind::other;
    std::int64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> modified;

    bool operator==(const AppFileEntry&) const = default;

    // "file", "directory", "link", "special file".
    static const char* rawValue(Kind kind);
    // A file or folder on this computer, described without following a link.
    static AppFileEntry ofFile(const std::filesystem::path& path);
    // One line of Android's "ls -la" (mode, links, owner, group, size, date,
    // time, name; a link's name without its " -> target"); none for the
    // "total" line, "." and "..", and lines of another shape. A size or date
    // that doesn't read is 0 or none; the date is read in this computer's
    // time zone.
    static std::optional<AppFileEntry> ofListingLine(std::string_view line);
    // One entry of a real device's folder listing: "name" (required),
    // "type" (a raw value; anything else is other), "size", "modified"
    // (seconds since 1970); none without a name.
    static std::optional<AppFileEntry> ofBridgeEntry(const nlohmann::json& entry);
    // The entries of an "ls -la" output, folders first, then by name.
    static std::vector<AppFileEntry> entriesInListing(std::string_view listing);
    // A folder's children, hidden ones too, folders first, then by name;
    // throws the file system's error when the folder can't be read.
    static std::vector<AppFileEntry> entriesInFolder(const std::filesystem::path& folder);
    // Folders before everything else, each group by name (code points).
    static void sortForListing(std::vector<AppFileEntry>& entries);
};

namespace AppFilePath {
// The path's pieces without empty and "." ones, joined with "/"; the
// container's root is "". A ".." piece is refused (invalidArguments, nothing
// sent).
std::string clean(const std::string& path);
}  // namespace AppFilePath

}  // namespace tolvane
