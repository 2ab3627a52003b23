#pragma once
// Copies of recordings' movies: the fragmented movie a recording writes
// into its partial file, copied picture by picture into a plain movie (as
// a finished recording is, and as what a killed recording left is
// recovered).
//
//   const auto copied = MovieCopy::copy(partial.path, copy.lock, RecordingFormat::mp4, endPts,
//                                       RecordingFiles::operations().write);
//   if (copied.writeError == 0 && copied.pictures == written) …
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/RecordingFormat.h"

namespace tolvane::MovieCopy {

// Presentation times are counted in 1/600 s, in a recording's encoder and
// in its movies.
constexpr int timescale = 600;
// Mirrors show about this many pictures a second.
constexpr int nominalRate = 60;

// What copying a movie came to: the pictures written, those left out for
// starting after the end, and the failure that stopped the writing (0:
// none).
struct CopiedMovie {
    int pictures = 0;
    int leftOut = 0;
    int writeError = 0;
};

// Copies the pictures of the movie in `from` that can be read whole, in
// order, into a plain movie of `type` written into `to` (an empty file's
// descriptor, through the file operations `write`), each picture lasting
// until the next one starts and the last one until `end` (in 1/600 s) or,
// without it, one picture's time at the nominal rate. Pictures that start
// after `end` are left out. A movie cut off in the middle of a picture
// keeps what came before it.
CopiedMovie copy(const std::filesystem::path& from, int to, RecordingFormat type, std::optional<std::int64_t> end,
                 std::function<long(int, const void*, std::size_t)> write);

// Turns a partial file that no process holds into a movie under the name it
// stood for (the next free one when that is taken) if a picture can be read
// from it, and removes it; leaves it when it is held (its recording goes
// on), isn't a file of this user's, or the movie couldn't be written.
std::optional<std::filesystem::path> recoverPartialFile(const std::filesystem::path& file,
                                                        const std::string& movieName);

// Recovers each partial file in `folder` that recordings left unfinished;
// answers the movies made.
std::vector<std::filesystem::path> recoverUnfinished(const std::filesystem::path& folder);

}  // namespace tolvane::MovieCopy
