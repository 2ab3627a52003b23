#pragma once
// The files a screen recording writes: the hidden partial file a movie is
// written into beside its name, held by a lock while it is written, cut
// back to its last whole picture when a write fails, and moved to the
// movie's name only once it is complete; the file operations every
// recording's writes go through (the system's, or a test's disk that
// fills); and FFmpeg's output over a descriptor of such a file.
//
//   RecordingFiles::PartialFile partial;
//   if (RecordingFiles::makePartialFile(movie, partial) == 0) {
//       … write into partial.lock …
//       const auto placed = RecordingFiles::placeMovie(partial, movie);
//   }
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "media/RecordingFormat.h"

struct AVFormatContext;

namespace tolvane {

// The file operations every recording's movies go through.
struct RecordingFileOperations {
    // As ::write.
    std::function<long(int fd, const void* bytes, std::size_t size)> write;
    // The bytes this user may still write on the file system holding the
    // folder; nothing when that can't be told.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)> available;
};

namespace RecordingFiles {

// The operations as a test may have set them, the system's where it left
// them empty.
RecordingFileOperations operations();
// Operations left empty are the system's. For tests.
void useOperations(RecordingFileOperations operations);

// The disk a path is on, as a person finds it: the folder its file system
// is mounted on (the path's nearest existing folder up from it that still
// belongs to that file system).
std::filesystem::path diskOf(const std::filesystem::path& path);

// An FFmpeg output over a descriptor its caller holds, written through
// the recordings' file operations.
struct MovieOutput {
    int fd = -1;
    std::function<long(int, const void*, std::size_t)> write;
};
// Makes `output` the format's way out; 0, or an FFmpeg error.
int openMovieOutput(AVFormatContext* format, MovieOutput* output);
// Lets go of the output, writing what it holds first when `flush`; the
// first write error it met, or 0.
int closeMovieOutput(AVFormatContext* format, bool flush);

// A hidden file beside a movie ("." + the movie's file name + "." + a
// number + ".partial"), held with an exclusive lock on a descriptor of its
// own for as long as it is being written or finished. The lock goes with
// the process that held it, however that ends: a partial file nobody holds
// is what a process left that ended before finishing its movie.
struct PartialFile {
    std::filesystem::path path;  // empty once it took a movie's name or was removed
    int lock = -1;

    PartialFile() = default;
    ~PartialFile() { release(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Removed while still held, so that nobody takes it up in between.
    void remove();
    void release();
    // Cuts the file back to its first `length` bytes; false when it can't.
    bool cutBack(std::int64_t length) const;
};

// The format a movie's file name names by its extension, in any case.
std::optional<RecordingFormat> formatOf(const std::filesystem::path& movie);

// Whether the descriptor's file still goes by `path`: a sweep that took it
// up before its writer locked it may have removed it.
bool stillNamed(int fd, const std::filesystem::path& path);

// Makes a new, empty partial file for `movie`, of the mode a new file gets
// (the umask applies), locked; 0, or the error that kept it from being made.
int makePartialFile(const std::filesystem::path& movie, PartialFile& made);

// The movie's file name a partial file's name stands for, when it is one
// a recording makes: nothing for any other file.
std::optional<std::string> movieNameOfPartial(const std::string& name);

// Moves a finished movie from its partial file to `url`, or to the next
// free name beside it when something else has that name: nothing there is
// replaced. The movie's file, or empty with errno telling why.
std::filesystem::path placeMovie(PartialFile& partial, const std::filesystem::path& url);

}  // namespace RecordingFiles
}  // namespace tolvane
