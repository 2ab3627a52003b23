/*
 * Builds pictures whose pixels are known beforehand and checks what turning, brightness reading,
 * grid comparison and cropping make of them. Turns are counted in clockwise quarters and
 * rectangles start at the top left, so the crops expected of a turned picture follow from the
 * pixel moves checked for FrameRotator. Where no reader or crop can be given, the result is empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/FrameRotator.h"
#include "media/MirrorSurface.h"
#include "media/PictureGrid.h"
#include "media/PicturePlacement.h"
#include "support/GrayBuffers.h"

using namespace tolvane;
using tolvane::testing::framedBuffer;
using tolvane::testing::grayBuffer;
using tolvane::testing::paintGray;

namespace {

// A 2 x 3 BGRA picture whose pixel (x, y) has blue x and green y.
std::shared_ptr<PixelBuffer> numberedBuffer() {
    auto buffer = grayBuffer(2, 3, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) {
            // No two pixels are alike, so a turned picture tells where each one came from.
            buffer->row(y)[4 * x] = std::uint8_t(x);
            buffer->row(y)[4 * x + 1] = std::uint8_t(y);
        }
    return buffer;
}

TEST(FrameRotator, TurnsPixelsClockwise) {
    struct Case {
        int turns;
        int width, height;
        // (blue, green) of the turned picture's top-left and top-right pixels.
        int topLeft[2], topRight[2];
    };
    // One clockwise turn makes the left column, read from the bottom, the top row: (0, 2) lands
    // top left and (0, 0) top right. Two corners are enough to tell this from a counterclockwise
    // turn or a mirror image.
    const Case cases[] = {
        {1, 3, 2, {0, 2}, {0, 0}},
        {2, 2, 3, {1, 2}, {0, 2}},
        {3, 3, 2, {1, 0}, {1, 2}},
    };
    FrameRotator rotator;
    for (const auto& c : cases) {
        const auto turned = rotator.rotate(numberedBuffer(), c.turns);
        ASSERT_TRUE(turned) << c.turns;
        EXPECT_EQ(turned->width, c.width) << c.turns;
        EXPECT_EQ(turned->height, c.height) << c.turns;
        const std::uint8_t* top = turned->row(0);
        EXPECT_EQ(top[0], c.topLeft[0]) << c.turns;
        EXPECT_EQ(top[1], c.topLeft[1]) << c.turns;
        EXPECT_EQ(top[4 * (c.width - 1)], c.topRight[0]) << c.turns;
        EXPECT_EQ(top[4 * (c.width - 1) + 1], c.topRight[1]) << c.turns;
    }
}

TEST(FrameRotator, SetsTheRotationOnlyWhenTheTurnsChangeAndReusesItsPool) {
    FrameRotator rotator;
    const auto phone = grayBuffer(1170, 2532, 10);
    const auto once = rotator.rotate(phone, 1);
    ASSERT_TRUE(once);
    EXPECT_EQ(once->width, 2532);
    EXPECT_EQ(once->height, 1170);
    // A raw pointer keeps the address without keeping the buffer in use, which would hold it out
    // of the pool.
    const auto* reused = once.get();
    // The first buffer goes back to the pool and comes out again.
    const_cast<std::shared_ptr<const PixelBuffer>&>(once).reset();
    EXPECT_EQ(rotator.rotate(phone, 1).get(), reused);
    EXPECT_EQ(rotator.rotationChanges(), 1);
    const auto twice = rotator.rotate(phone, 2);
    EXPECT_EQ(twice->width, 1170);
    EXPECT_EQ(twice->height, 2532);
    rotator.rotate(phone, 1);
    // Of the turns 1, 1, 2 and 1, the first, the change to 2 and the change back count; the repeat
    // doesn't.
    EXPECT_EQ(rotator.rotationChanges(), 3);
    EXPECT_EQ(rotator.turns(), 1);
}

TEST(FrameRotator, TurnsImages) {
    auto image = std::make_shared<RGBAImage>();
    image->width = 100;
    image->height = 50;
    image->pixels.assign(100 * 50 * 4, 7);
    const std::shared_ptr<const RGBAImage> still = image;
    const auto turned = rotatedImage(still, 1);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 50);
    EXPECT_EQ(turned->height, 100);
    // Four quarters are a whole turn, so the same image comes back uncopied.
    EXPECT_EQ(rotatedImage(still, 4).get(), still.get());
}

TEST(LumaReader, ReadsBGRAAndLumaPlanes) {
    auto buffer = grayBuffer(4, 4, 0);
    buffer->row(1)[4] = 10;      // blue
    buffer->row(1)[4 + 1] = 20;  // green
    buffer->row(1)[4 + 2] = 30;  // red
    const auto reader = LumaReader::open(buffer);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->step(), 4);
    // 5600 / 256 is 21 in integers. The weights 29, 150 and 77 add up to 256, so a gray pixel's
    // luma is its own value.
    EXPECT_EQ(reader->luma(1, 1), (29 * 10 + 150 * 20 + 77 * 30) / 256);

    auto plane = std::make_shared<PixelBuffer>();
    plane->width = 3;
    plane->height = 2;
    plane->pixelFormat = pixelFormat420BiPlanarFullRange;
    plane->bytesPerRow = 8;
    plane->bytes.assign(16, 0);
    // Rows are 8 bytes apart though only 3 pixels wide, so pixel (2, 1) is byte 10; taking the
    // width for the row length would read byte 5 and find 0.
    plane->bytes[8 + 2] = 99;
    const auto planar = LumaReader::open(plane);
    ASSERT_TRUE(planar);
    EXPECT_EQ(planar->step(), 1);
    EXPECT_EQ(planar->luma(2, 1), 99);

    auto other = grayBuffer(2, 2, 0);
    other->pixelFormat = 0x52474241;  // 'RGBA'
    EXPECT_FALSE(LumaReader::open(other));
    EXPECT_FALSE(LumaReader::open(nullptr));
}

TEST(LumaReader, AveragesNinePointsPerCell) {
    // 6 x 6 pixels, 2 x 2 cells: the sample columns are 0, 1, 2, 3, 4, 5.
    auto buffer = grayBuffer(6, 6, 0);
    paintGray(*buffer, 0, 0, 3, 3, 90);
    paintGray(*buffer, 3, 0, 1, 3, 27);  // one column of the top-right cell
    // The top-right cell has three samples of 27 and six of 0: 81 / 9 = 9. A single sample at its
    // middle would give 0.
    const auto cells = LumaReader::open(buffer)->grid(2, 2);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0], 90);
    EXPECT_EQ(cells[1], 9);
    EXPECT_EQ(cells[2], 0);
    EXPECT_EQ(cells[3], 0);
}

TEST(LumaReader, FindsInkWhereThreeEdgesAre) {
    auto buffer = grayBuffer(200, 100, 128);
    // Stripes in the left half.
    for (int x = 0; x < 100; x += 4) paintGray(*buffer, x, 0, 2, 100, 0);
    const auto reader = LumaReader::open(buffer);
    EXPECT_TRUE(reader->showsInk(Rect(0, 0, 100, 100)));
    EXPECT_FALSE(reader->showsInk(Rect(110, 0, 80, 100)));   // flat
    EXPECT_FALSE(reader->showsInk(Rect(0, 0, 100, 4.9)));    // 4 rows
    EXPECT_FALSE(reader->showsInk(Rect(0.5, 0, 5, 100)));
    // Converting infinity or NaN to an integer is undefined in C++, so such a rectangle has to be
    // answered with false.
    EXPECT_FALSE(reader->showsInk(Rect(std::numeric_limits<double>::infinity(), 0, 10, 10)));
    EXPECT_FALSE(reader->showsInk(Rect(0, 0, std::nan(""), 10)));
}

TEST(PictureGrid, TellsChangesFromNoise) {
    const PictureGrid earlier{std::vector<std::uint8_t>(96 * 192, 100), Size{96, 192}};
    struct Case {
        const char* name;
        int cells;
        int by;
        bool changes;
    };
    // The cases sit on either side of two limits: a cell counts as changed from a difference of 9,
    // and a picture changes with 24 such cells or with one that is off by 17. So 23 cells by 16
    // are listed by changedCells, yet changes is false.
    const Case cases[] = {
        {"23 cells by 16", 23, 16, false}, {"24 cells by 9", 24, 9, true}, {"one cell by 17", 1, 17, true},
        {"100 cells by 8", 100, 8, false}, {"nothing", 0, 0, false},
    };
    for (const auto& c : cases) {
        PictureGrid later = earlier;
        for (int i = 0; i < c.cells; ++i) later.cells[std::size_t(i) * 7] = std::uint8_t(100 + c.by);
        EXPECT_EQ(later.changes(earlier), c.changes) << c.name;
        EXPECT_EQ(later.changedCells(earlier)->size(), std::size_t(c.by >= 9 ? c.cells : 0)) << c.name;
        EXPECT_EQ(later.differs(earlier), c.by >= 9 && c.cells > 0) << c.name;
    }
    // Both sizes have the same number of cells, so only the size tells them apart. changedCells
    // then gives no list at all, unlike the empty list for equal pictures.
    PictureGrid resized = earlier;
    resized.size = Size{192, 96};
    EXPECT_TRUE(resized.changes(earlier));
    EXPECT_FALSE(resized.changedCells(earlier));
    EXPECT_TRUE(resized.differs(earlier));
    EXPECT_EQ(rawValue(PictureCheck::moving), "moving");
}

TEST(PicturePlacement, ExpectsTheCodingMargin) {
    const Size phone{1179, 2556};
    struct Case {
        const char* name;
        std::optional<Size> display;
        int turns;
        double width, height;
        std::optional<Rect> crop;
    };
    // 1179 x 2556 rounded up to multiples of 16 is 1184 x 2560: 5 extra columns at the right, 4
    // extra rows at the bottom. One clockwise turn takes the bottom margin to the left, hence x =
    // 4; three take the right margin to the top, hence y = 5. On the long side 64 extra still pass
    // and 160 don't.
    const Case cases[] = {
        {"upright", phone, 0, 1184, 2560, Rect(0, 0, 1179, 2556)},
        {"turned once", phone, 1, 2560, 1184, Rect(4, 0, 2556, 1179)},
        {"turned twice", phone, 2, 1184, 2560, Rect(5, 4, 1179, 2556)},
        {"turned thrice", phone, 3, 2560, 1184, Rect(0, 5, 2556, 1179)},
        {"landscape screen numbers", Size{2556, 1179}, 0, 1184, 2560, Rect(0, 0, 1179, 2556)},
        {"not a multiple of 16", phone, 0, 1180, 2560, std::nullopt},
        {"no screen", std::nullopt, 0, 1184, 2560, std::nullopt},
        {"empty screen", Size{0, 2556}, 0, 1184, 2560, std::nullopt},
        {"the screen exactly", Size{1184, 2560}, 0, 1184, 2560, std::nullopt},
        {"16 extra along the short side", Size{1168, 2556}, 0, 1184, 2560, std::nullopt},
        {"smaller than the screen", Size{1190, 2556}, 0, 1184, 2560, std::nullopt},
        {"too much extra along the long side", Size{1179, 2400}, 0, 1184, 2560, std::nullopt},
        {"64 extra along the long side", Size{1179, 2496}, 0, 1184, 2560, Rect(0, 0, 1179, 2496)},
    };
    for (const auto& c : cases) EXPECT_EQ(marginCrop(c.display, c.turns, c.width, c.height), c.crop) << c.name;
}

TEST(PicturePlacement, MeasuresAspectMismatchInThePicturesOrientation) {
    // The screen is compared in the picture's orientation, so 200 x 100 matches too. A square is
    // off by a factor of two, which counts as 1.
    EXPECT_DOUBLE_EQ(aspectMismatch(100, 200, 1000, 2000), 0);
    EXPECT_DOUBLE_EQ(aspectMismatch(200, 100, 1000, 2000), 0);
    EXPECT_DOUBLE_EQ(aspectMismatch(100, 100, 1000, 2000), 1);
    EXPECT_TRUE(std::isinf(aspectMismatch(0, 100, 1000, 2000)));
    EXPECT_TRUE(std::isinf(aspectMismatch(100, 100, 1000, -1)));
}

TEST(PicturePlacement, CropsInsideBlackBordersThatFitTheScreen) {
    const Size phone{1179, 2556};
    // The numbers after the size are the left, top, right and bottom borders. Further down, 4 of
    // 108 columns are 3.7 % and within reach, 50 of 400 rows are 12.5 %; and cutting 3 columns
    // from 100 x 200 would spoil an aspect that already fits.
    EXPECT_EQ(blackBorderCrop(framedBuffer(1184, 2560, 0, 0, 5, 4), phone), Rect(0, 0, 1179, 2556));
    // No border at all.
    EXPECT_FALSE(blackBorderCrop(grayBuffer(1184, 2560, 200), phone));
    // Letterbox bars wider than 6 % of the frame are not all border: the
    // inner picture does not fit the screen.
    EXPECT_FALSE(blackBorderCrop(framedBuffer(200, 400, 0, 50, 0, 50), Size{100, 100}));
    // A screen shown with bars within 6 %.
    EXPECT_EQ(blackBorderCrop(framedBuffer(108, 200, 4, 0, 4, 0), Size{100, 200}), Rect(4, 0, 100, 200));
    // A border that makes the aspect no better.
    EXPECT_FALSE(blackBorderCrop(framedBuffer(100, 200, 3, 0, 0, 0), Size{100, 200}));
    // A picture of a black screen, all border within reach of the edges.
    EXPECT_FALSE(blackBorderCrop(grayBuffer(100, 200, 0), Size{50, 100}));
    // Fractions are cut off, not rounded: 2556.9 reads 2556.
    EXPECT_EQ(cropDescription(Rect(4.7, 0, 2556.9, 1179)), "picture 2556×1179 at 4,0");
}

TEST(MirrorFrame, CropsItsPictureFromTheTopLeft) {
    auto buffer = grayBuffer(4, 4, 0);
    buffer->row(2)[4 * 1 + 2] = 255;  // red at (1, 2)
    const MirrorFrame frame{MirrorFrame::Buffer{buffer, Rect(1, 2, 2, 1)}};
    // The crop starts at (1, 2), so the marked pixel comes first, its red moved from byte 2 to
    // byte 0.
    const auto image = frame.croppedImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 1);
    EXPECT_EQ(image->pixels[0], 255);  // red first in RGBA
    EXPECT_EQ(image->pixels[4], 0);
    const MirrorFrame whole{MirrorFrame::Buffer{buffer, std::nullopt}};
    EXPECT_EQ(whole.croppedImage()->width, 4);
    const auto still = std::make_shared<const RGBAImage>(RGBAImage{1, 1, {1, 2, 3, 4}});
    EXPECT_EQ(MirrorFrame{still}.croppedImage().get(), still.get());
}

}  // namespace
