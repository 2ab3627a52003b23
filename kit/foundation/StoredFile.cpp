#include "foundation/StoredFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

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

constexpr int openFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
constexpr const char* replaceTheLink = "remove the link and put the file itself there";

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The file a link of this user's leads to, opened, when it is a regular
// file of this user's: its descriptor in `opened` and its path with every
// link resolved. Anything else is the link's refusal.
std::optional<StoredFile> openThroughLink(const std::filesystem::path& link, Descriptor& opened,
                                          std::filesystem::path& target) {
    struct stat st{};
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())
        return refused("is a symbolic link", replaceTheLink);
    std::error_code error;
    target = std::filesystem::canonical(link, error);
    if (error && ::stat(link.c_str(), &st) != 0 && errno == ENOENT) {
        StoredFile nowhere;
        nowhere.leadsNowhere = true;
        const auto leadsTo = std::filesystem::read_symlink(link, error);
        nowhere.target = (link.parent_path() / leadsTo).lexically_normal();
        return nowhere;
    }
    if (error) return refused("is a symbolic link", replaceTheLink);
    opened.fd = ::open(target.c_str(), openFlags);
    if (opened.fd < 0 || ::fstat(opened.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return refused(fmt::format("is a symbolic link to {}, which is no regular file of this user's", target.string()),
                       replaceTheLink);
    return std::nullopt;
}

}  // namespace

namespace {

constexpr const char* tooLarge = "move it away, or put a file of its kind in its place";

// The file opened as `read` and `tail` take it: its descriptor in `opened`,
// its status in `st` and the path read in `target`; anything else is its
// refusal (or nothing there).
std::optional<StoredFile> openStored(const std::filesystem::path& file, const StoredFile::Vet& vet,
                                     StoredFile::Links links, Descriptor& opened, struct stat& st,
                                     std::filesystem::path& target) {
    opened.fd = ::open(file.c_str(), links == StoredFile::Links::followed ? openFlags & ~O_NOFOLLOW : openFlags);
    target = file;
    if (opened.fd < 0) {
        const int error = errno;
        if (error == ENOENT) return StoredFile{};
        if (error != ELOOP) return failed("opened", error);  // a socket there can't be opened at all (ENXIO)
        if (links == StoredFile::Links::refused) return refused("is a symbolic link", replaceTheLink);
        if (auto refusal = openThroughLink(file, opened, target)) return refusal;
    }
    if (::fstat(opened.fd, &st) != 0) return failed("read", errno);
    if (!S_ISREG(st.st_mode)) return refused(fmt::format("is {}, not a regular file", kindOf(st.st_mode)));
    if (vet)
        if (auto why = vet(st)) return refused(std::move(*why), "remove it, or put a file of this user's alone there");
    return std::nullopt;
}

// Hands what is left of the opened file to `take` in pieces, to at most
// `limit` bytes in all: nothing when it was read to its end, else its
// refusal. More bytes than `limit` are what `pastLimit` makes of them;
// without one, the last piece stops at the bound.
std::optional<StoredFile> readOn(int fd, std::size_t limit, const std::function<StoredFile()>& pastLimit,
                                 const StoredFile::Take& take) {
    char chunk[65536];
    std::size_t taken = 0;
    for (;;) {
        const auto count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            const auto piece = static_cast<std::size_t>(count);
            if (taken + piece > limit) {
                if (pastLimit) return pastLimit();
                take(std::string_view(chunk, limit - taken));
                return std::nullopt;
            }
            take(std::string_view(chunk, piece));
            taken += piece;
        } else if (count == 0) {
            return std::nullopt;
        } else if (errno != EINTR) {
            return failed("read", errno);
        }
    }
}

}  // namespace

StoredFile StoredFile::scan(const std::filesystem::path& file, std::size_t limit, const Take& take, const Vet& vet,
                            Links links) {
    Descriptor opened;
    struct stat st{};
    std::filesystem::path target;
    if (auto refusal = openStored(file, vet, links, opened, st, target)) return std::move(*refusal);
    // The size the system gives may be 0 for a file that has bytes, or
    // grow while it is read: the bound holds for what is read too.
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return refused(fmt::format("is larger than a file of its kind can be ({} bytes, more than {})", st.st_size,
                                   sizeText(limit)),
                       tooLarge);
    const auto pastLimit = [limit] {
        return refused(fmt::format("is larger than a file of its kind can be (more than {})", sizeText(limit)),
                       tooLarge);
    };
    if (auto refusal = readOn(opened.fd, limit, pastLimit, take)) return std::move(*refusal);
    StoredFile result;
    result.state = State::read;
    result.target = std::move(target);
    return result;
}

StoredFile StoredFile::read(const std::filesystem::path& file, std::size_t limit, const Vet& vet, Links links) {
    std::string bytes;
    auto result = scan(file, limit, [&bytes](std::string_view piece) { bytes.append(piece); }, vet, links);
    if (result.state == State::read) result.bytes = std::move(bytes);
    return result;
}

StoredFile StoredFile::tail(const std::filesystem::path& file, std::size_t limit, const Vet& vet, Links links) {
    Descriptor opened;
    struct stat st{};
    std::filesystem::path target;
    if (auto refusal = openStored(file, vet, links, opened, st, target)) return std::move(*refusal);
    StoredFile result;
    result.target = std::move(target);
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        if (::lseek(opened.fd, static_cast<off_t>(static_cast<std::uint64_t>(st.st_size) - limit), SEEK_SET) < 0)
            return failed("read", errno);
        result.cut = true;
    }
    result.bytes.reserve(std::min(limit, static_cast<std::size_t>(st.st_size)));
    // Bytes written while it is read are left for the next read.
    if (auto refusal = readOn(opened.fd, limit, {}, [&result](std::string_view piece) { result.bytes.append(piece); }))
        return std::move(*refusal);
    result.state = State::read;
    return result;
}

std::string StoredFile::sentence(const std::filesystem::path& file) const {
    if (state != State::refused) return {};
    return fmt::format("{} {}: {}.", file.string(), refusal, remedy);
}

}  // namespace tolvane
