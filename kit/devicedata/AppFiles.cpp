#include "devicedata/AppFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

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
