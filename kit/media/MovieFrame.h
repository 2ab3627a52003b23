#pragma once
// The first picture of a movie file, for a thumbnail: decoded with the
// system's FFmpeg and scaled to cover a box, never kept at the movie's full
// size.
//
//   auto frame = firstMovieFrame(path, 176, 132);  // RGBA, or null
#include <filesystem>
#include <memory>

#include "media/RGBAImage.h"

namespace tolvane {

// Null for a file that isn't a movie of the recordings' container (MP4 or
// QuickTime) FFmpeg can read, or has no picture.
// Blocks while it decodes: call it off the main thread.
std::shared_ptr<RGBAImage> firstMovieFrame(const std::filesystem::path& file, int coverWidth,
                                           int coverHeight);

}  // namespace tolvane
