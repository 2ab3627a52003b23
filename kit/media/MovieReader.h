#pragma once
// The pictures of a movie file, one after another, decoded with the
// system's FFmpeg: for a thumbnail's first picture, or a short movie that
// plays in a loop.
//
//   auto movie = MovieReader::open(path);        // null: not a movie
//   while (auto picture = movie->next(0, 0)) …   // nothing at the end
//   movie->rewind();                              // the first picture next
//
// Only the movie container the app's recordings are (MP4 or QuickTime) is
// read, and only from the one file.
#include <filesystem>
#include <memory>
#include <optional>

#include "media/RGBAImage.h"

namespace tolvane {

class MovieReader {
public:
    // Null for a file that isn't such a movie FFmpeg can read or has no
    // picture stream.
    static std::unique_ptr<MovieReader> open(const std::filesystem::path& file);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    struct Picture {
        std::shared_ptr<RGBAImage> image;
        double time = 0;  // seconds from the movie's start
    };
    // The next picture, scaled keeping its shape to the smallest size that
    // covers coverWidth x coverHeight (a picture smaller than that, or a box
    // of 0 x 0, keeps its size); null at the end of the movie or where it
    // can't be decoded.
    std::optional<Picture> next(int coverWidth, int coverHeight);
    // Back to the start; false when the movie can't go there.
    bool rewind();
    // How long one picture shows, from the stream's rate (1/30 s when it
    // names none).
    double pictureDuration() const;

private:
    struct State;
    explicit MovieReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tolvane
