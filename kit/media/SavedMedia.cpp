/*
 * Saves bytes under a free name in a folder, the name appearing only once the content is complete.
 * saveNew leads the way: uniqueURL proposes a name, writeBeside fills a hidden temporary file in
 * the same folder, and placeWithoutReplacing renames it. The proposal can go stale before the
 * rename, so the rename decides, and a lost name starts another round.
 */
#include "media/SavedMedia.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <system_error>

#include "foundation/TextDisplay.h"

namespace tolvane::SavedMedia {

std::string name(const std::string& deviceName, std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // Points part the time because fileName would turn colons into "-". With a four-digit year the
    // text has 22 characters, well within the buffer.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d at %H.%M.%S", &local);
    return deviceName + " " + std::string(text, length);
}

std::string fileName(std::string name) {
    name = text::withoutHiddenCharacters(name);
    for (char& c : name)
        if (c == '/' || c == ':') c = '-';
    return name;
}

std::filesystem::path uniqueURL(const std::filesystem::path& folder, const std::string& name,
                                const std::string& extension) {
    const std::string base = fileName(name);
    const std::string suffix = extension.empty() ? "" : "." + extension;
    auto candidate = folder / (base + suffix);
    std::error_code ignored;
    // With "A.png" and "A 2.png" taken, the loop ends at "A 3.png". The status is the link's own,
    // not its target's, and an error that yields no status ends the search instead of prolonging
    // it.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored)); ++n)
        candidate = folder / (base + " " + std::to_string(n) + suffix);
    return candidate;
}

namespace {

[[noreturn]] void refused(int code, const std::filesystem::path& folder) {
    throw std::system_error(code, std::generic_category(), folder.string());
}

// Free-name searches that lose the name to another writer before giving up.
constexpr int nameAttempts = 10;

}  // namespace

std::filesystem::path writeBeside(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The same folder means the same file system, which the later rename or hard link needs.
        const auto temporary = target.parent_path() /
                               ("." + target.filename().string() + "." + std::to_string(entropy()) + ".tmp");
        // O_EXCL makes the creation fail on a name already there, so no other file is ever written
        // into; the loop then draws another number.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            refused(errno, target.parent_path());
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            // A write may take only part: if 600 of 1000 bytes went, the next call starts at byte
            // 600 with 400 left.
            const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            // A zero return sets no errno, so EIO stands for it; going on instead could loop
            // forever.
            if (n <= 0) {
                const int code = n < 0 ? errno : EIO;
                ::close(fd);
                ::unlink(temporary.c_str());
                refused(code, target.parent_path());
            }
            written += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) {
            // Kept before unlink, which may overwrite errno. close can be the first to report a
            // failed delayed write, so its error counts as a failed save.
            const int code = errno;
            ::unlink(temporary.c_str());
            refused(code, target.parent_path());
        }
        return temporary;
    }
    refused(EEXIST, target.parent_path());
}

bool placeWithoutReplacing(const std::filesystem::path& written, const std::filesystem::path& target) {
    // The kernel checks the name and moves the file in one step, leaving no gap in which another
    // writer's file could be replaced.
    int result = ::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without the flag: a hard link is made only where the
        // name is free.
        result = ::link(written.c_str(), target.c_str());
        // After link the file has both names; dropping the temporary one completes the move.
        if (result == 0) ::unlink(written.c_str());
    }
    if (result == 0) return true;
    // The error of whichever call came last, the rename or the link.
    const int code = errno;
    ::unlink(written.c_str());
    if (code == EEXIST) return false;
    refused(code, target.parent_path());
}

std::optional<std::filesystem::path> saveNew(const std::filesystem::path& folder, const std::string& name,
                                             const std::string& extension, const std::vector<std::uint8_t>& bytes) {
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const auto candidate = uniqueURL(folder, name, extension);
        // Each round writes the bytes afresh, since a lost name has already removed the temporary
        // file.
        if (placeWithoutReplacing(writeBeside(candidate, bytes), candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace tolvane::SavedMedia
