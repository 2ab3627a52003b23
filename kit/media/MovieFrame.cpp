/*
 * Opens the movie, asks its reader for one picture scaled to cover the box, and returns the image
 * without its time.
 */
#include "media/MovieFrame.h"

#include "media/MovieReader.h"

namespace tolvane {

std::shared_ptr<RGBAImage> firstMovieFrame(const std::filesystem::path& file, int coverWidth,
                                           int coverHeight) {
    const auto movie = MovieReader::open(file);
    if (!movie) return nullptr;
    auto picture = movie->next(coverWidth, coverHeight);
    return picture ? std::move(picture->image) : nullptr;
}

}  // namespace tolvane
