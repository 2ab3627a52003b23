// The looping movie view over real movie files FFmpeg made: it shows the
// first picture as it is shown, goes through the movie and back to its
// start, starts over each time it is shown again, and leaves its outlined
// box empty for a file that is missing or can't be played.
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "settings/LoopingVideo.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A movie of three colours, red, green and blue, each for three pictures
// at ten a second.
std::filesystem::path colourMovie(const TempDir& folder, const std::string& name) {
    const auto file = folder / name;
    const std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=160x90:r=10:d=0.3 "
        "-f lavfi -i color=c=lime:s=160x90:r=10:d=0.3 -f lavfi -i color=c=blue:s=160x90:r=10:d=0.3 "
        "-filter_complex '[0][1][2]concat=n=3' -c:v libx264 -pix_fmt yuv420p '" +
        file.string() + "'";
    EXPECT_EQ(std::system(make.c_str()), 0);
    return file;
}

// The colour in the middle of the view: 'r', 'g', 'b', or '-' for none of them.
char middleColour(LoopingVideo& video) {
    const QImage shot = video.grab().toImage();
    const QColor c = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    if (c.red() > 180 && c.green() < 80 && c.blue() < 80) return 'r';
    if (c.green() > 180 && c.red() < 80 && c.blue() < 80) return 'g';
    if (c.blue() > 180 && c.red() < 80 && c.green() < 80) return 'b';
    return '-';
}

// The colours the view goes through while events run, each change once,
// until they end with `wanted`.
bool playsThrough(LoopingVideo& video, const std::string& wanted, std::string& seen) {
    return runEventsUntil([&] {
        const char now = middleColour(video);
        if (seen.empty() || seen.back() != now) seen.push_back(now);
        return seen.ends_with(wanted);
    });
}

TEST(LoopingVideo, PlaysFromTheStartThroughTheMovieAndBackToTheStart) {
    qtApplication();
    TempDir folder;
    const auto movie = colourMovie(folder, "colours.mp4");
    LoopingVideo video(movie);
    video.resize(320, 180);
    video.show();
    EXPECT_TRUE(video.showsPicture());
    EXPECT_EQ(middleColour(video), 'r') << "the first picture, as soon as it shows";
    std::string seen;
    EXPECT_TRUE(playsThrough(video, "rgbr", seen)) << seen;
    EXPECT_TRUE(video.isPlaying());
}

TEST(LoopingVideo, HiddenItStopsAndShownAgainItStartsOver) {
    qtApplication();
    TempDir folder;
    LoopingVideo video(colourMovie(folder, "colours.mp4"));
    video.resize(320, 180);
    video.show();
    std::string seen;
    ASSERT_TRUE(playsThrough(video, "rgb", seen)) << seen;
    video.hide();
    EXPECT_FALSE(video.isPlaying());
    EXPECT_FALSE(video.showsPicture());
    video.show();
    EXPECT_EQ(middleColour(video), 'r');
    EXPECT_TRUE(video.isPlaying());
}

TEST(LoopingVideo, AFileThatCantBePlayedLeavesTheOutlinedBoxEmpty) {
    qtApplication();
    TempDir folder;
    const auto missing = folder / "missing.mp4";
    LoopingVideo empty(missing);
    empty.resize(320, 180);
    empty.show();
    EXPECT_FALSE(empty.file());
    EXPECT_FALSE(empty.showsPicture());
    const QImage emptyBox = empty.grab().toImage();
    const QColor inside = emptyBox.pixelColor(emptyBox.width() / 2, emptyBox.height() / 2);
    EXPECT_EQ(inside, empty.palette().color(QPalette::Window)) << "nothing drawn inside";
    EXPECT_NE(emptyBox.pixelColor(0, emptyBox.height() / 2), inside) << "the outline";

    // Its index lost: the end of an ordinary movie cut off.
    const auto whole = colourMovie(folder, "whole.mp4");
    auto cut = readFile(whole);
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"text", "not a movie"},
        {"index lost", cut},
        {"playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nwhole.mp4\n#EXT-X-ENDLIST\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / (std::string(c.name) + ".mp4");
        writeFile(file, c.bytes);
        LoopingVideo video(file);
        video.resize(320, 180);
        video.show();
        EXPECT_TRUE(video.file());
        EXPECT_FALSE(video.showsPicture());
        EXPECT_FALSE(video.isPlaying()) << "nothing to play, nothing running";
        EXPECT_EQ(video.grab().toImage(), emptyBox);
    }
}

}  // namespace
