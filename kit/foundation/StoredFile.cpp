#include "foundation/StoredFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace tolvane {

namespace {

std::string sizeText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "something other than a file";
}

constexpr const char* putAFile = "remove it, or put a regular file in its place";

StoredFile refused(std::string why, std::string remedy = putAFile, int error = 0) {
    StoredFile result;
    result.state = StoredFile::State::refused;
    result.refusal = std::move(why);
    result.remedy = std::move(remedy);
    result.error = error;
    return result;
}

StoredFile failed(const char* step, int error) {
    return refused(fmt::format("can't be {} ({})", step, std::strerror(error)),
                   error == EACCES || error == EPERM
                       ? "let this user read it (chmod u+rw, or chown it to this user as root)"
                       : putAFile,
                   error);
}

}  // namespace

StoredFile StoredFile::read(const std::filesystem::path& file, std::size_t limit, const Vet& vet) {
    static constexpr const char* tooLarge = "move it away, or put a file of its kind in its place";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return {};
        if (error == ELOOP)
            return refused("is a symbolic link", "remove the link and put the file itself there");
        // A socket there can't be opened at all (ENXIO).
        return failed("opened", error);
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return failed("read", errno);
    if (!S_ISREG(st.st_mode)) return refused(fmt::format("is {}, not a regular file", kindOf(st.st_mode)));
    if (vet)
        if (auto why = vet(st)) return refused(std::move(*why), "remove it, or put a file of this user's alone there");
    // The size the system gives may be 0 for a file that has bytes, or
    // grow while it is read: the bound holds for what is read too.
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return refused(fmt::format("is larger than a file of its kind can be ({} bytes, more than {})", st.st_size,
                                   sizeText(limit)),
                       tooLarge);
    StoredFile result;
    result.state = State::read;
    result.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const auto count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            if (result.bytes.size() + static_cast<std::size_t>(count) > limit)
                return refused(fmt::format("is larger than a file of its kind can be (more than {})", sizeText(limit)),
                               tooLarge);
            result.bytes.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0) {
            return result;
        } else if (errno != EINTR) {
            return failed("read", errno);
        }
    }
}

std::string StoredFile::sentence(const std::filesystem::path& file) const {
    if (state != State::refused) return {};
    return fmt::format("{} {}: {}.", file.string(), refusal, remedy);
}

}  // namespace tolvane
