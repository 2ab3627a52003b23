/*
 * Carries a movie from a hidden, locked partial file to its final name. makePartialFile creates
 * and locks the file, openMovieOutput and closeMovieOutput put FFmpeg's writes through a
 * descriptor, and placeMovie gives the file its name and lets go of the lock. movieNameOfPartial
 * reads the names makePartialFile builds, so the two must change together. The only shared state
 * is the set of file operations, kept behind a mutex and handed out as copies.
 */
#include "media/RecordingFiles.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <stdio.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "media/SavedMedia.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tolvane::RecordingFiles {

namespace {

// The file operations recordings use, as a test may have set them.
struct SetOperations {
    std::mutex lock;
    RecordingFileOperations operations;
};

SetOperations& setOperations() {
    static SetOperations set;
    return set;
}

constexpr std::string_view partialSuffix = ".partial";

// A write may take only part of the bytes: if 40000 of 65536 go, the next round offers the other
// 25536. An interrupted write is tried again, and one that takes nothing becomes EIO, as the loop
// would otherwise never end.
int movieOutputWrite(void* opaque, std::uint8_t* bytes, int size) {
    auto& output = *static_cast<MovieOutput*>(opaque);
    for (int done = 0; done < size;) {
        const long wrote = output.write(output.fd, bytes + done, static_cast<std::size_t>(size - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return AVERROR(errno);
        if (wrote == 0) return AVERROR(EIO);
        done += static_cast<int>(wrote);
    }
    return size;
}

std::int64_t movieOutputSeek(void* opaque, std::int64_t offset, int whence) {
    const auto& output = *static_cast<MovieOutput*>(opaque);
    // FFmpeg asks for the file's size through the seek callback; that must not move the position.
    // AVSEEK_FORCE is FFmpeg's own flag and is masked off before lseek sees it.
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(output.fd, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(output.fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

}  // namespace

RecordingFileOperations operations() {
    auto& set = setOperations();
    std::lock_guard guard(set.lock);
    // The system's operations are filled into the copy only, and the caller runs them after the
    // lock is gone.
    auto operations = set.operations;
    if (!operations.write)
        operations.write = [](int fd, const void* bytes, std::size_t size) {
            return static_cast<long>(::write(fd, bytes, size));
        };
    if (!operations.available)
        operations.available = [](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
            struct statvfs info {};
            if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
            return std::uint64_t(info.f_bavail) * info.f_frsize;
        };
    return operations;
}

void useOperations(RecordingFileOperations operations) {
    auto& set = setOperations();
    std::lock_guard guard(set.lock);
    set.operations = std::move(operations);
}

std::filesystem::path diskOf(const std::filesystem::path& path) {
    std::error_code error;
    auto at = std::filesystem::absolute(path, error);
    if (error) return path;
    struct stat info {};
    // A movie not yet written has no device to ask for, so the climb starts at its nearest
    // existing folder. The root is its own parent, which ends both loops.
    while (::stat(at.c_str(), &info) != 0) {
        if (at == at.parent_path()) return path;
        at = at.parent_path();
    }
    // Climbs on while the parent is on the same device: with a disk mounted at /media/disk,
    // /media/disk/a/b ends at /media/disk.
    for (auto up = at.parent_path(); up != at; up = at.parent_path()) {
        struct stat upper {};
        if (::stat(up.c_str(), &upper) != 0 || upper.st_dev != info.st_dev) break;
        at = up;
    }
    return at;
}

int openMovieOutput(AVFormatContext* format, MovieOutput* output) {
    constexpr int bufferSize = 64 * 1024;
    // FFmpeg may free or replace this buffer, so it has to come from av_malloc. `output` is kept
    // by pointer and must stay in place until closeMovieOutput.
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer) return AVERROR(ENOMEM);
    format->pb =
        avio_alloc_context(buffer, bufferSize, 1, output, nullptr, movieOutputWrite, movieOutputSeek);
    if (!format->pb) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

int closeMovieOutput(AVFormatContext* format, bool flush) {
    if (!format || !format->pb) return 0;
    // Flushed before the error is read, so that a failure of the last write is reported too.
    if (flush) avio_flush(format->pb);
    const int error = format->pb->error;
    // Freed through the context, because FFmpeg may have swapped the buffer since it was opened;
    // freeing the context doesn't free it.
    av_freep(&format->pb->buffer);
    avio_context_free(&format->pb);
    return std::min(error, 0);
}

void PartialFile::remove() {
    if (!path.empty()) ::unlink(path.c_str());
    path.clear();
    release();
}

// Closing the descriptor gives up the lock but leaves the file on disk. The -1 makes a second
// call, such as the destructor's, do nothing.
void PartialFile::release() {
    if (lock >= 0) ::close(lock);
    lock = -1;
}

// The descriptor's write position stays where it was; only the file's length changes.
bool PartialFile::cutBack(std::int64_t length) const { return ::ftruncate(lock, length) == 0; }

std::optional<RecordingFormat> formatOf(const std::filesystem::path& movie) {
    if (movie.stem().empty()) return std::nullopt;
    std::string extension = movie.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fromRawValue<RecordingFormat>(extension);
}

bool stillNamed(int fd, const std::filesystem::path& path) {
    struct stat opened {}, named {};
    // Device and inode together identify a file. lstat doesn't follow a symbolic link, so a link
    // put at `path` doesn't pass for the file.
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// `made` must not hold a file yet, since its path and descriptor are overwritten. Only a name
// already taken or lost to a sweep leads to another try; any other error from open is returned at
// once.
int makePartialFile(const std::filesystem::path& movie, PartialFile& made) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = movie.parent_path() / ("." + movie.filename().string() + "." + std::to_string(entropy()) +
                                                std::string(partialSuffix));
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // A sweep that opened it first keeps it (and removes it, empty as it
        // is): another name then.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, candidate)) {
            made.path = std::move(candidate);
            made.lock = fd;
            return 0;
        }
        ::close(fd);
    }
    return EEXIST;
}

std::optional<std::string> movieNameOfPartial(const std::string& name) {
    if (name.size() <= 1 + partialSuffix.size() || name[0] != '.' ||
        name.compare(name.size() - partialSuffix.size(), partialSuffix.size(), partialSuffix) != 0)
        return std::nullopt;
    const std::string inner = name.substr(1, name.size() - 1 - partialSuffix.size());
    // The last dot is the one before the number, as the movie's name has dots of its own:
    // ".clip.mp4.123.partial" becomes "clip.mp4.123", then "clip.mp4".
    const auto dot = inner.rfind('.');
    if (dot == std::string::npos || dot + 1 == inner.size() ||
        inner.find_first_not_of("0123456789", dot + 1) != std::string::npos)
        return std::nullopt;
    std::string movie = inner.substr(0, dot);
    if (!formatOf(movie)) return std::nullopt;
    return movie;
}

// On failure `partial` keeps its path and lock, so the caller can still try again or remove it.
std::filesystem::path placeMovie(PartialFile& partial, const std::filesystem::path& url) {
    auto target = url;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int result = ::renameat2(AT_FDCWD, partial.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without the flag: a link is made only where the name is free.
            result = ::link(partial.path.c_str(), target.c_str());
            // The link gave the file a second name; the hidden one goes only after the new one
            // exists.
            if (result == 0) ::unlink(partial.path.c_str());
        }
        if (result == 0) {
            // With the path empty, a later remove() can't unlink anything under the old name.
            partial.path.clear();
            partial.release();
            return target;
        }
        if (errno != EEXIST) return {};
        auto extension = url.extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        // A name found free may be taken before the rename, so the loop goes round again, each
        // time deriving the name from `url` and not from the last try.
        target = SavedMedia::uniqueURL(url.parent_path(), url.stem().string(), extension);
    }
    return {};
}

}  // namespace tolvane::RecordingFiles
