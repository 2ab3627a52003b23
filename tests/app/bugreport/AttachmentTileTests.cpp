// The attachment tile drawn by Qt's offscreen platform over real files: a
// movie's first picture under its play badge, the symbol of one that can't
// be read and a picture's without a badge, a
// thumbnail that fills the box and is cut rather than letterboxed, read at
// the tile's size, the name cut in its middle, the remove button over the
// top-trailing corner and the click elsewhere that previews.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <cstdlib>
#include <filesystem>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "bugreport/AttachmentTile.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

struct AttachmentTileFixture : ::testing::Test {
    TempDir files;
    void SetUp() override { qtApplication(); }

    fs::path pictureFile(const std::string& name, int width, int height, QColor colour) {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(colour);
        const auto file = files / name;
        picture.save(QString::fromStdString(file.string()), "PNG");
        return file;
    }
    AttachmentTile::Attachment attach(const fs::path& file) {
        auto attachment = BugReportSubmission::Attachment::file(file);
        EXPECT_TRUE(attachment) << file;
        return attachment.value_or(AttachmentTile::Attachment{});
    }
    // The tile on screen, and its picture box as drawn.
    QImage shownBox(AttachmentTile& tile) {
        tile.show();
        runEvents();
        return tile.box()->grab().toImage();
    }
};

// How dark a pixel is: 0 white, 255 black.
int tileDarkness(const QColor& c) {
    return 255 - (c.red() * 299 + c.green() * 587 + c.blue() * 114) / 1000;
}

}  // namespace

TEST_F(AttachmentTileFixture, AMovieShowsItsSymbolUnderThePlayBadgeAndAPictureWithoutOne) {
    const std::string head(
        "\x00\x00\x00\x18"
        "ftypisom\x00\x00\x02\x00"
        "isomiso2",
        24);
    writeFile(files / "clip.mp4", head + std::string(40, '\0'));
    AttachmentTile movie(attach(files / "clip.mp4"));
    // A picture file whose content can't be read as one keeps its symbol.
    writeFile(files / "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really");
    AttachmentTile picture(attach(files / "broken.png"));

    const QImage movieBox = shownBox(movie);
    const QImage pictureBox = shownBox(picture);
    ASSERT_TRUE(runEventsUntil([&] { return !picture.thumbnail(); }));
    EXPECT_FALSE(movie.thumbnail());
    // On the badge's dark disc, above its play mark and the symbol's
    // drawing: dark for the movie, the box's light fill for the picture.
    const QPoint disc(AttachmentTile::boxWidth / 2, AttachmentTile::boxHeight / 2 - 8);
    EXPECT_GT(tileDarkness(movieBox.pixelColor(disc * movieBox.devicePixelRatio())), 80);
    EXPECT_LT(tileDarkness(pictureBox.pixelColor(disc * pictureBox.devicePixelRatio())), 60);
    EXPECT_EQ(movie.box()->accessibleName(), "clip.mp4, 64 bytes");
    EXPECT_EQ(movie.box()->toolTip(), "clip.mp4, 64 bytes. Click to preview it.");
    EXPECT_EQ(movie.removeButton()->toolTip(), "Remove clip.mp4");
    EXPECT_EQ(movie.removeButton()->accessibleName(), "Remove clip.mp4");
}

TEST_F(AttachmentTileFixture, AMoviesFirstPictureFillsItsBoxUnderThePlayBadge) {
    // A second of red, as a screen recording would be encoded.
    const auto file = files / "red.mp4";
    const std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=320x240:d=1 -pix_fmt yuv420p '" + file.string() +
        "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto read = AttachmentTile::readMovieThumbnail(file, QSize(208, 144));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), QSize(208, 156)) << "covering the box, not the movie's size";
    const QColor middle = read->pixelColor(104, 78);
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.green(), 60);
    // Not a movie at all: nothing. Nor for a playlist named as a movie,
    // whose segment is a movie of its own: it is not followed.
    writeFile(files / "plain.mp4", "not a movie");
    EXPECT_FALSE(AttachmentTile::readMovieThumbnail(files / "plain.mp4", QSize(208, 144)));
    const std::string segment =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=320x240:d=1 -pix_fmt yuv420p "
        "-f mpegts '" +
        (files / "segment.ts").string() + "'";
    ASSERT_EQ(std::system(segment.c_str()), 0);
    writeFile(files / "list.mp4",
              "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsegment.ts\n#EXT-X-ENDLIST\n");
    EXPECT_FALSE(AttachmentTile::readMovieThumbnail(files / "list.mp4", QSize(208, 144)));

    AttachmentTile tile(attach(file));
    tile.show();
    ASSERT_TRUE(runEventsUntil([&] { return tile.thumbnail().has_value(); }));
    const QImage box = tile.box()->grab().toImage();
    const QPoint disc(AttachmentTile::boxWidth / 2, AttachmentTile::boxHeight / 2 - 8);
    const QPoint corner(6, AttachmentTile::boxHeight - 6);
    EXPECT_GT(tileDarkness(box.pixelColor(disc * box.devicePixelRatio())), 80) << "the badge over it";
    const QColor edge = box.pixelColor(corner * box.devicePixelRatio());
    EXPECT_GT(edge.red(), 150);
    EXPECT_LT(edge.green(), 90) << "the movie's red to the box's edge";
}

TEST_F(AttachmentTileFixture, AWideThumbnailFillsTheBoxAndIsReadAtTheTilesSize) {
    // A wide picture: red with a blue stripe at each end, which filling cuts off.
    QImage wide(1600, 400, QImage::Format_RGB32);
    wide.fill(QColor(220, 30, 30));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 100; ++x) {
            wide.setPixelColor(x, y, Qt::blue);
            wide.setPixelColor(1599 - x, y, Qt::blue);
        }
    const auto file = files / "wide.png";
    wide.save(QString::fromStdString(file.string()), "PNG");
    const auto read = AttachmentTile::readThumbnail(file, QSize(208, 144));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), QSize(576, 144));

    AttachmentTile tile(attach(file));
    tile.show();
    ASSERT_TRUE(runEventsUntil([&] { return tile.thumbnail().has_value(); }));
    const QImage box = tile.box()->grab().toImage();
    const qreal s = box.devicePixelRatio();
    // The picture reaches the box's top and bottom (no bars) and its
    // stripes lie outside it.
    for (const QPoint at : {QPoint(6, 3), QPoint(97, 3), QPoint(6, 68), QPoint(97, 68), QPoint(52, 36)}) {
        const QColor c = box.pixelColor(at * s);
        EXPECT_GT(c.red(), 150) << at.x() << "," << at.y();
        EXPECT_LT(c.blue(), 100) << at.x() << "," << at.y();
    }
}

TEST_F(AttachmentTileFixture, ALongNameKeepsItsBeginningAndEnd) {
    const auto file =
        pictureFile("a-very-long-screenshot-name-from-the-test-run-ending.png", 10, 10, Qt::green);
    AttachmentTile tile(attach(file));
    const QString shown = tile.shownName();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a-ve"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".png"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(tile.fontMetrics().horizontalAdvance(shown), AttachmentTile::boxWidth);
}

TEST_F(AttachmentTileFixture, TheCornerButtonRemovesAndAClickElsewhereInTheBoxPreviews) {
    AttachmentTile tile(attach(pictureFile("shot.png", 50, 50, Qt::yellow)));
    tile.show();
    runEvents();
    QSignalSpy opened(&tile, &AttachmentTile::openClicked);
    QSignalSpy removed(&tile, &AttachmentTile::removeClicked);
    // The button sits 4 points inside the top-trailing corner.
    const QRect corner = tile.removeButton()->geometry();
    EXPECT_EQ(corner.right(), AttachmentTile::boxWidth - 4 - 1);
    EXPECT_EQ(corner.top(), 4);
    QTest::mouseClick(tile.removeButton(), Qt::LeftButton, {}, tile.removeButton()->rect().center());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(opened.count(), 0);
    QTest::mouseClick(tile.box(), Qt::LeftButton, {}, QPoint(20, 50));
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(removed.count(), 1);
}
