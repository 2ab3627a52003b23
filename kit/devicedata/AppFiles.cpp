#include "devicedata/AppFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "devicedata/DeviceTaskRunner.h"
#include "foundation/JsonMembers.h"
#include "foundation/LocalTime.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace fs = std::filesystem;

const char* AppFileEntry::rawValue(Kind kind) {
    switch (kind) {
        case Kind::file: return "file";
        case Kind::directory: return "directory";
        case Kind::link: return "link";
        case Kind::other: return "special file";
    }
    return "special file";
}

AppFileEntry AppFileEntry::ofFile(const fs::path& path) {
    AppFileEntry entry;
    entry.name = path.filename().string();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return entry;
    if (S_ISLNK(status.st_mode))
        entry.kind = Kind::link;
    else if (S_ISDIR(status.st_mode))
        entry.kind = Kind::directory;
    else if (S_ISREG(status.st_mode))
        entry.kind = Kind::file;
    entry.size = static_cast<std::int64_t>(status.st_size);
    entry.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return entry;
}

std::optional<AppFileEntry> AppFileEntry::ofBridgeEntry(const nlohmann::json& object) {
    auto name = jsonmember::text(object, "name");
    if (!name) return std::nullopt;
    AppFileEntry entry;
    entry.name = std::move(*name);
    if (const auto type = jsonmember::text(object, "type"))
        for (const auto kind : {Kind::file, Kind::directory, Kind::link, Kind::other})
            if (*type == rawValue(kind)) entry.kind = kind;
    entry.size = jsonmember::whole(object, "size").value_or(0);
    entry.modified = dateMember(object, "modified");
    return entry;
}

namespace {

// The line's pieces between blanks, empty ones dropped, at most `most`:
// the last is the rest of the line after the blank that ends the one
// before it, as it stands.
std::vector<std::string_view> listingPieces(std::string_view line, std::size_t most) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] != ' ') continue;
        if (at > start) pieces.push_back(line.substr(start, at - start));
        start = at + 1;
        if (pieces.size() + 1 == most) break;
    }
    if (start < line.size()) pieces.push_back(line.substr(start));
    return pieces;
}

std::size_t codePoints(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// "yyyy-MM-dd HH:mm" in this computer's time zone.
std::optional<std::chrono::system_clock::time_point> listingDate(std::string_view stamp) {
    if (stamp.size() != 16 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != ' ' || stamp[13] != ':')
        return std::nullopt;
    using text::fixedDigits;
    const auto y = fixedDigits(stamp, 0, 4), mo = fixedDigits(stamp, 5, 2), d = fixedDigits(stamp, 8, 2);
    const auto h = fixedDigits(stamp, 11, 2), mi = fixedDigits(stamp, 14, 2);
    if (!y || !mo || !d || !h || !mi || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59)
        return std::nullopt;
    return fromLocalTime(*y, *mo, *d, *h, *mi, 0);
}

}  // namespace

std::optional<AppFileEntry> AppFileEntry::ofListingLine(std::string_view line) {
    const auto pieces = listingPieces(line, 8);
    if (pieces.size() != 8) return std::nullopt;
    const auto mode = pieces[0];
    if (codePoints(mode) < 10) return std::nullopt;
    AppFileEntry entry;
    switch (mode.front()) {
        case 'd': entry.kind = Kind::directory; break;
        case '-': entry.kind = Kind::file; break;
        case 'l': entry.kind = Kind::link; break;
        default: entry.kind = Kind::other; break;
    }
    auto name = pieces[7];
    if (entry.kind == Kind::link) name = name.substr(0, name.find(" -> "));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    entry.name = std::string(name);
    // "4K" and the like give 0.
    entry.size = text::decimalInteger(pieces[4]).value_or(0);
    entry.modified = listingDate(std::string(pieces[5]) + " " + std::string(pieces[6]));
    return entry;
}

std::vector<AppFileEntry> AppFileEntry::entriesInListing(std::string_view listing) {
    std::vector<AppFileEntry> entries;
    for (const auto line : text::nonEmptyLines(listing))
        if (auto entry = ofListingLine(line)) entries.push_back(std::move(*entry));
    sortForListing(entries);
    return entries;
}

std::vector<AppFileEntry> AppFileEntry::entriesInFolder(const fs::path& folder) {
    std::vector<AppFileEntry> entries;
    for (const auto& child : fs::directory_iterator(folder)) entries.push_back(ofFile(child.path()));
    sortForListing(entries);
    return entries;
}

void AppFileEntry::sortForListing(std::vector<AppFileEntry>& entries) {
    // UTF-8 byte order is code point order.
    std::stable_sort(entries.begin(), entries.end(), [](const AppFileEntry& a, const AppFileEntry& b) {
        const bool aFolder = a.kind == Kind::directory;
        const bool bFolder = b.kind == Kind::directory;
        if (aFolder != bFolder) return aFolder;
        return a.name < b.name;
    });
}

std::string AppFilePath::clean(const std::string& path) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        auto piece = path.substr(start, end - start);
        if (piece == "..")
            throw TolvaneError("\"" + path + "\" leaves the app's container: give a path inside it, such as "
                               "Documents/log.txt",
                               ToolErrorCode::invalidArguments, false);
        if (!piece.empty() && piece != ".") pieces.push_back(std::move(piece));
        start = end + 1;
    }
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? "/" : "") + pieces[i];
    return joined;
}

}  // namespace tolvane
