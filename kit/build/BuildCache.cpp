/*
 * Lists the build folders directly under one folder, decides which to give up, and deletes them in
 * two steps. Both retiring methods and the project count of usage() start from the listing
 * entries() makes. Retiring only renames a folder to a hidden name in the same parent, which the
 * listing skips; purge() later finds those names by their prefix and deletes them. Disk space
 * therefore comes back only when purge() runs after a retiring call, and the retiring methods
 * don't call it themselves.
 */
#include "build/BuildCache.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

#include "foundation/StoredFile.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "logging/LogFile.h"
#include "protocols/plist/PropertyList.h"

namespace fs = std::filesystem;

namespace tolvane {

namespace {

// The leading dot hides a moved folder from entries(), and purge() deletes only names that start
// with this text. Folders already moved aside under another prefix would stay on disk.
constexpr const char* retiredPrefix = ".removing-";
// An Xcode info.plist is a few hundred bytes.
constexpr std::size_t cacheInfoLimit = 1 << 20;

Clock::WallTime cacheWallTime(fs::file_time_type date) {
    return std::chrono::time_point_cast<Clock::WallTime::duration>(std::chrono::file_clock::to_sys(date));
}

// Compares text only: "/b/App/" and "/b/./App" match, but links are not resolved. With no second
// folder nothing matches, so nothing is spared.
bool sameFolder(const fs::path& a, const std::optional<fs::path>& b) {
    if (!b) return false;
    auto left = fs::absolute(a).lexically_normal().string();
    auto right = fs::absolute(*b).lexically_normal().string();
    while (left.size() > 1 && left.back() == '/') left.pop_back();
    while (right.size() > 1 && right.back() == '/') right.pop_back();
    return left == right;
}

std::string projectBuilds(int count) { return std::to_string(count) + " project build" + (count == 1 ? "" : "s"); }

}  // namespace

std::vector<BuildCache::Entry> BuildCache::entries() const {
    std::vector<Entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        // Kept apart from `error`, which ends the loop: an entry that can't be examined is skipped
        // and the listing goes on.
        std::error_code valueError;
        const bool isDirectory = it->is_directory(valueError);
        if (valueError || !isDirectory) continue;
        const auto modified = fs::last_write_time(it->path(), valueError);
        if (valueError) continue;

        // The folder's own date is the starting point, so a folder without a usable info.plist
        // still has a last use, and no project.
        Entry entry{it->path(), std::nullopt, cacheWallTime(modified)};
        const auto infoFile = it->path() / "info.plist";
        const auto stored = StoredFile::read(infoFile, cacheInfoLimit);
        if (stored.state == StoredFile::State::refused) Log::info("build cache: " + stored.sentence(infoFile));
        if (stored.state == StoredFile::State::read) {
            try {
                const auto info = PropertyList::read(std::string_view(stored.bytes));
                if (const auto* dictionary = info.dictionary()) {
                    // A date beyond what a time point holds (the year 2262) counts as none.
                    if (const auto* accessed = dictionary->find("LastAccessedDate");
                        accessed && accessed->date() && std::abs(accessed->date()->seconds) < 9'000'000'000) {
                        const auto& date = *accessed->date();
                        const Clock::WallTime used(std::chrono::duration_cast<Clock::WallTime::duration>(
                            std::chrono::seconds(date.seconds) + std::chrono::nanoseconds(date.nanoseconds)));
                        // The later date wins: a folder modified on Monday whose plist says
                        // Wednesday counts as used on Wednesday.
                        entry.lastUsed = std::max(entry.lastUsed, used);
                    }
                    if (const auto* workspace = dictionary->find("WorkspacePath"); workspace && workspace->string())
                        entry.project = *workspace->string();
                }
            } catch (const std::exception&) {
            }
        }
        entries.push_back(std::move(entry));
    }
    // retireExpired() relies on newest first, as it keeps the first ones it meets.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.lastUsed > b.lastUsed; });
    return entries;
}

bool BuildCache::moveAside(const fs::path& folder) const {
    std::error_code error;
    fs::rename(folder, folder_ / (retiredPrefix + Uuid::random().string()), error);
    return !error;
}

int BuildCache::retireExpired(Clock::WallTime now, const std::optional<fs::path>& keeping) const {
    int kept = 0;
    std::vector<fs::path> retired;
    for (const auto& entry : entries()) {
        std::error_code error;
        // Looks at the link itself, so a project path that is a link with a missing target is not
        // gone. An entry with no recorded project is never gone either.
        const bool projectGone = entry.project && !fs::exists(fs::symlink_status(*entry.project, error));
        const double age = std::chrono::duration<double>(now - entry.lastUsed).count();
        if (projectGone || age > maxAge || kept >= maxEntries) {
            // A spared folder doesn't raise `kept`. With a limit of 3 and five fresh folders, the
            // fifth being `keeping`, the fourth is retired and four remain.
            if (!sameFolder(entry.url, keeping)) retired.push_back(entry.url);
        } else {
            ++kept;
        }
    }
    int count = 0;
    for (const auto& folder : retired)
        if (moveAside(folder)) ++count;
    if (count > 0) Log::info("build cache: removing " + std::to_string(count) + " unused project build" +
                             (count == 1 ? "" : "s"));
    return count;
}

int BuildCache::retireAll(const std::optional<fs::path>& keeping) const {
    int count = 0;
    for (const auto& entry : entries())
        if (!sameFolder(entry.url, keeping) && moveAside(entry.url)) ++count;
    Log::info("build cache: clearing " + projectBuilds(count));
    return count;
}

void BuildCache::purge() const {
    std::error_code error;
    // Collected first, so that the folder isn't changed while it is being iterated.
    std::vector<fs::path> retired;
    for (fs::directory_iterator it(folder_, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (it->path().filename().string().rfind(retiredPrefix, 0) == 0) retired.push_back(it->path());
    for (const auto& folder : retired) {
        std::error_code removeError;
        fs::remove_all(folder, removeError);
    }
}

// The two figures cover different things: moved-aside folders no longer count as projects, but
// their files add to the bytes until purge() deletes them.
BuildCache::Usage BuildCache::usage() const {
    Usage usage;
    usage.projects = static_cast<std::int64_t>(entries().size());
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder_, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Links are not followed. st_blocks counts units of 512 bytes, so a 100-byte file that
        // occupies 8 blocks adds 4096.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            usage.bytes += static_cast<std::int64_t>(info.st_blocks) * 512;
    }
    return usage;
}

std::string BuildCache::format(std::int64_t bytes) { return fileByteCountText(bytes); }

void BuildCache::markUsed(const fs::path& folder, Clock::WallTime date) {
    std::error_code error;
    fs::create_directories(folder, error);
    fs::last_write_time(folder, std::chrono::file_clock::from_sys(date), error);
}

}  // namespace tolvane
