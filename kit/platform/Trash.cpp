#include "platform/Trash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"

namespace tolvane::trash {

namespace fs = std::filesystem;

namespace {

// The path as a trash info file holds it: bytes outside the unreserved set
// and "/" percent-encoded.
std::string encodedPath(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/';
        if (plain)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Creates the info file of a free name, which reserves that name; answers the
// name. A name whose item is still in the Trash without its info file (left by
// another program, or a crash between the two steps) is not free: the move
// would replace that item.
std::string reserveName(const fs::path& files, const fs::path& info, const std::string& wanted,
                        const std::string& record) {
    for (int attempt = 1;; ++attempt) {
        const std::string name = attempt == 1 ? wanted : fmt::format("{}.{}", wanted, attempt);
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(files / name, ignored))) continue;
        const auto file = info / (name + ".trashinfo");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw std::system_error(errno, std::generic_category(), "Couldn't write " + file.string());
        }
        std::size_t written = 0;
        while (written < record.size()) {
            const auto n = ::write(fd, record.data() + written, record.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                ::close(fd);
                fs::remove(file);
                throw std::system_error(error, std::generic_category(), "Couldn't write " + file.string());
            }
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return name;
    }
}

}  // namespace

fs::path folder() { return paths::applicationSupport() / "Trash"; }

fs::path moveToTrash(const fs::path& item) {
    const auto source = fs::absolute(item).lexically_normal();
    if (!fs::exists(fs::symlink_status(source)))
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "Nothing to move to the Trash at " + source.string());
    const auto trash = folder();
    const auto files = trash / "files";
    const auto info = trash / "info";
    makeOwnerOnlyFolders(files);
    makeOwnerOnlyFolders(info);

    auto wanted = source.filename().string();
    if (wanted.empty()) wanted = "item";
    const auto record = "[Trash Info]\nPath=" + encodedPath(source.string()) + "\nDeletionDate=" + deletionDate() + "\n";
    const auto name = reserveName(files, info, wanted, record);
    const auto target = files / name;
    std::error_code moved;
    fs::rename(source, target, moved);
    if (moved == std::errc::cross_device_link) {
        // Another file system: a copy in the Trash, then the original goes.
        try {
            fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            fs::remove_all(source);
            return target;
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(target, ignored);
            fs::remove(info / (name + ".trashinfo"), ignored);
            throw;
        }
    }
    if (moved) {
        std::error_code ignored;
        fs::remove(info / (name + ".trashinfo"), ignored);
        throw fs::filesystem_error("Couldn't move it to the Trash", source, target, moved);
    }
    return target;
}

}  // namespace tolvane::trash
