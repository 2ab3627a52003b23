// The program that records the Automation settings' demonstration movie
// from a virtual iPhone, run as the build runs it: the same movie every
// time, whatever the time and time zone, a movie of pictures that change,
// and no folder of its device left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "media/MovieReader.h"

namespace {

using namespace tolvane;
using namespace tolvane::testing;

// Runs the recorder with its temporary folders in `temporary`; its exit status.
int recordDemo(const std::filesystem::path& movie, const std::filesystem::path& temporary, const char* zone) {
    const std::string command = "TMPDIR='" + temporary.string() + "' TZ=" + zone + " '" +
                                binPath("tolvane-demo-movie").string() + "' '" + movie.string() + "'";
    return std::system(command.c_str());
}

// Whether one value in ten thousand is more than 48 apart:
// more than the encoder's noise on a still picture.
bool clearlyDiffer(const RGBAImage& a, const RGBAImage& b) {
    if (a.width != b.width || a.height != b.height) return true;
    std::size_t apart = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 48) ++apart;
    return apart * 10000 > a.pixels.size();
}

TEST(DemoMovie, TheSameMovieEveryTimeOfItsPicturesThatChange) {
    TempDir folder;
    const auto temporary = folder / "tmp";
    std::filesystem::create_directories(temporary);
    ASSERT_EQ(recordDemo(folder / "one.mp4", temporary, "UTC"), 0);
    ASSERT_EQ(recordDemo(folder / "two.mp4", temporary, "Asia/Tokyo"), 0);
    EXPECT_EQ(readFile(folder / "one.mp4"), readFile(folder / "two.mp4"));
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "the device's folders are removed";
    EXPECT_FALSE(std::filesystem::exists(folder / "one.mp4.partial"));

    auto movie = MovieReader::open(folder / "one.mp4");
    ASSERT_TRUE(movie);
    const auto first = movie->next(0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image->width, 960);
    EXPECT_EQ(first->image->height, 540);
    EXPECT_DOUBLE_EQ(movie->pictureDuration(), 1.0 / 30);
    // The moments where the picture moves: the request coming in, the dot
    // travelling and tapping, the phone's screens changing.
    int pictures = 1, moves = 0;
    auto last = first;
    while (auto picture = movie->next(0, 0)) {
        ++pictures;
        if (clearlyDiffer(*picture->image, *last->image)) ++moves;
        last = std::move(picture);
    }
    EXPECT_GT(last->time, 8.0);
    EXPECT_LT(last->time, 15.0);
    EXPECT_TRUE(clearlyDiffer(*first->image, *last->image));
    EXPECT_GT(moves, 40) << pictures << " pictures";
}

}  // namespace
