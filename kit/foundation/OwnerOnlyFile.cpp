#include "foundation/OwnerOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>


namespace tolvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& step, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), step + " " + path.string());
}

}  // namespace

// mkdir -p with 0700 for each folder made here.
void makeOwnerOnlyFolders(const fs::path& folder) {
    if (folder.empty()) return;
    struct stat st{};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "create folder", folder);
        return;
    }
    if (errno != ENOENT) fail(errno, "create folder", folder);
    if (folder.has_relative_path() && folder.parent_path() != folder) makeOwnerOnlyFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "create folder", folder);
}

void makeOwnerOnlyFolders(const fs::path& folder, const fs::path& root) {
    makeOwnerOnlyFolders(folder);
    const fs::path inside = folder.lexically_normal().lexically_relative(root.lexically_normal());
    if (inside.empty() || *inside.begin() == "..") return;
    fs::path step = root;
    closeToOthers(step);
    for (const auto& part : inside) {
        if (part == ".") continue;
        step /= part;
        closeToOthers(step);
    }
}

NotTheUsersFolder::NotTheUsersFolder(fs::path folder_, std::string why_)
    : std::runtime_error(folder_.string() + " " + why_), folder(std::move(folder_)), why(std::move(why_)) {}

namespace {

// mkdir -p with 0755 for each folder made here: the user's folders that
// hold the app's own (Pictures) are the user's to change alone, read by
// others as such folders are.
void makeUsersFolders(const fs::path& folder) {
    struct stat st{};
    if (folder.empty() || ::stat(folder.c_str(), &st) == 0) return;
    if (folder.has_relative_path() && folder.parent_path() != folder) makeUsersFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) fail(errno, "create folder", folder);
}

// What is wrong with `folder` as the place of one for the user alone, by
// its own status (no link followed): nothing when it is a folder of the
// user's.
std::optional<std::string> notAFolderOfTheUsers(const fs::path& folder) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) fail(errno, "create folder", folder);
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "create folder", folder);
    if (st.st_uid != ::geteuid()) return fmt::format("belongs to user {}, not to this user", st.st_uid);
    return std::nullopt;
}

}  // namespace

void makeAppsOwnFolderIn(const fs::path& folder) {
    const fs::path holder = folder.parent_path();
    makeUsersFolders(holder);
    // Whoever may change the folder that holds it may swap the app's for
    // one of their own at any time: the user's is closed to them.
    struct stat st{};
    if (::stat(holder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) != 0)
        ::chmod(holder.c_str(), st.st_mode & 07755);
    if (::stat(holder.c_str(), &st) == 0 && (st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
        throw NotTheUsersFolder(
            holder, fmt::format("may be changed by others (mode {:04o}), so they could put a folder of theirs in the "
                                "place of {}",
                                st.st_mode & 07777, folder.filename().string()));
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    if (errno != EEXIST) fail(errno, "create folder", folder);
    if (auto why = notAFolderOfTheUsers(folder)) throw NotTheUsersFolder(folder, *why);
    closeToOthers(folder);
}

void closeToOthers(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), st.st_mode & 0700);
}

void makeUnsharedFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    const int error = errno;
    struct stat st {};
    // Nobody else can have put anything in a folder of ours they can't
    // write to: one they can still read is closed to them and taken.
    if (error == EEXIST && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 022) == 0) {
        if ((st.st_mode & 077) == 0 || ::chmod(folder.c_str(), st.st_mode & 0700) == 0) return;
    }
    throw fs::filesystem_error("create folder", folder, std::error_code(error, std::generic_category()));
}

namespace {

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void writeOwnerOnlyFile(const fs::path& file, std::string_view bytes) {
    makeOwnerOnlyFolders(file.parent_path());
    writeFileReplacing(file, bytes, 0600);
}

namespace {

// Writes the bytes under a temporary name beside `file` and renames it into
// place; without `replace` the rename refuses a file already there.
void writeFileWhole(const fs::path& file, const std::function<void(int, const std::string&)>& fill, unsigned mode,
                    bool replace) {
    const fs::path folder = file.parent_path();
    // mkostemp creates the name exclusively with mode 0600; the fchmod gives
    // the file its own mode, whatever the umask.
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail(errno, "create", temporary);
    try {
        if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) fail(errno, "chmod", temporary);
        fill(fd, temporary);
        if (::fsync(fd) != 0) fail(errno, "sync", temporary);
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) fail(errno, "close", temporary);
        const int renamed = replace ? ::rename(temporary.c_str(), file.c_str())
                                    : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
        if (renamed != 0) fail(errno, "rename", replace ? fs::path(temporary) : file);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace

void writeFileReplacing(const fs::path& file, std::string_view bytes, unsigned mode) {
    writeFileWhole(file, [bytes](int fd, const std::string& temporary) { writeAll(fd, bytes, temporary); }, mode, true);
}

void writeNewFile(const fs::path& file, std::string_view bytes, unsigned mode) {
    writeFileWhole(file, [bytes](int fd, const std::string& temporary) { writeAll(fd, bytes, temporary); }, mode, false);
}

void writeNewFileFrom(const fs::path& file, const std::function<void(int descriptor)>& fill, unsigned mode) {
    writeFileWhole(file, [&fill](int fd, const std::string&) { fill(fd); }, mode, false);
}

std::optional<std::string> notTheUsersAlone(const struct stat& st, unsigned forbiddenMode) {
    if (st.st_uid != ::geteuid()) return fmt::format("it belongs to user {}, not to this user", st.st_uid);
    if ((st.st_mode & forbiddenMode) != 0)
        return fmt::format("others may {} it (mode {:04o})", (forbiddenMode & 044) ? "read or change" : "change",
                           st.st_mode & 07777);
    return std::nullopt;
}

std::optional<std::string> inAFolderOthersMayChange(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 022) == 0) return std::nullopt;
    return fmt::format("it is in a folder others may change ({}, mode {:04o})", folder.string(), st.st_mode & 07777);
}

std::optional<std::string> readOwnedFile(const fs::path& file, std::string& refusal, unsigned forbiddenMode,
                                         std::size_t limit) {
    std::string vetted;
    const auto read = StoredFile::read(file, limit, [&](const struct stat& st) {
        auto why = notTheUsersAlone(st, forbiddenMode);
        if (why) vetted = *why;
        return why;
    });
    if (read.state == StoredFile::State::read) return read.bytes;
    // A file that can't be opened or read may be a good one: nothing is said.
    if (read.state == StoredFile::State::refused && read.error == 0)
        refusal = vetted.empty() ? "it " + read.refusal : vetted;
    return std::nullopt;
}

}  // namespace tolvane
