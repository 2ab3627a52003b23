#include "headless/FactoryReset.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

bool isPlainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The first thing that could not be removed, and why.
struct Failure {
    std::string path;
    int error = 0;
};

void note(std::optional<Failure>& first, std::string path, int error) {
    if (!first) first = Failure{std::move(path), error};
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

void removeEntry(int parent, const char* name, const std::string& path, std::optional<Failure>& failure);

// Removes everything inside the open folder `folder` (named `path` for the
// record). Entries are looked at without following links and folders are
// opened with O_NOFOLLOW, so a link (even one swapped in while we work) is
// removed as a link and its target is never entered. Goes on past failures,
// keeping the first.
void emptyFolder(int folder, const std::string& path, std::optional<Failure>& failure) {
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        note(failure, path, errno);
        ::close(folder);
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) note(failure, path, errno);
    const int fd = ::dirfd(listing);
    for (const auto& name : names) removeEntry(fd, name.c_str(), path + "/" + name, failure);
    ::closedir(listing);  // closes `folder`
}

// Removes the file, link or folder `name` in the folder `parent`.
void removeEntry(int parent, const char* name, const std::string& path, std::optional<Failure>& failure) {
    const int sub = ::openat(parent, name, kFolderFlags);
    if (sub >= 0) {
        emptyFolder(sub, path, failure);
        if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) note(failure, path, errno);
        return;
    }
    const int openError = errno;
    if (openError == ENOENT) return;
    if (openError == ENOTDIR || openError == ELOOP) {
        // A file or a link: the entry itself goes.
        if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) note(failure, path, errno);
        return;
    }
    // A folder we may not open can still go when it is empty.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) note(failure, path, openError);
}

// Removes the file, link or folder at `path`; nullopt when it went.
std::optional<Failure> removeItem(const fs::path& path) {
    std::optional<Failure> failure;
    removeEntry(AT_FDCWD, path.c_str(), path.string(), failure);
    return failure;
}

std::string describe(const Failure& failure, const fs::path& location) {
    const std::string reason = std::strerror(failure.error);
    if (failure.path == location.string()) return reason;
    return failure.path + ": " + reason;
}

}  // namespace

FactoryReset FactoryReset::current(const std::string& bundleID) {
    // Linux has no Library folder; the data folder stands for it.
    const fs::path library = paths::applicationSupport();
    const fs::path support = paths::applicationSupport();
    const fs::path caches = paths::caches();

    FactoryReset plan;
    plan.defaultsDomain = bundleID;
    const bool named = isPlainComponent(bundleID);
    // The folder that holds the MCP endpoint file at its default place.
    plan.locations.push_back(support / "Tolvane");
    if (named) plan.locations.push_back(support / bundleID);
    plan.locations.push_back(caches / "Tolvane");
    if (named) {
        plan.locations.push_back(caches / bundleID);
        plan.locations.push_back(library / ("HTTPStorages/" + bundleID));
        plan.locations.push_back(library / ("HTTPStorages/" + bundleID + ".binarycookies"));
        plan.locations.push_back(library / ("Saved Application State/" + bundleID + ".savedState"));
    }
    return plan;
}

std::vector<fs::path> FactoryReset::run() const {
    std::vector<fs::path> failed;
    for (const auto& location : locations) {
        struct stat st {};
        if (::lstat(location.c_str(), &st) != 0) continue;
        if (auto failure = removeItem(location)) {
            failed.push_back(location);
            Log::error("Factory Reset could not remove " + location.string() + ": " +
                       describe(*failure, location));
        }
    }
    try {
        UserDefaults::standard()->removeAll();
    } catch (...) {
        // The settings stay when their file cannot be written; the reset
        // reports only what it failed to remove from disk.
    }
    if (failed.empty())
        Log::info("Factory Reset done");
    else
        Log::info(fmt::format("Factory Reset done, {} location(s) left", failed.size()));
    return failed;
}

}  // namespace tolvane
