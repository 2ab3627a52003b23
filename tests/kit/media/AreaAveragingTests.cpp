// The area averaging behind screenshots and recognition frames, against a
// plain reading of what each grid pixel covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "media/AreaAveraging.h"

using namespace tolvane;

namespace {

// The same seed gives the same bytes on each run, so a mismatch can be repeated. With opaque set,
// each fourth byte, the alpha, is 255 and no random number is drawn for it.
RGBAImage areaNoisePicture(int width, int height, bool opaque, unsigned seed) {
    std::mt19937 random(seed);
    RGBAImage picture{width, height, {}};
    picture.pixels.resize(picture.bytesPerRow() * std::size_t(height));
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = (opaque && i % 4 == 3) ? 255 : std::uint8_t(random());
    return picture;
}

struct AreaRow {
    std::vector<std::uint64_t> sums;
    std::vector<std::uint64_t> counts;
};

// Gathers the callback's rows into vectors that outlive the call: four sums and one count for each
// grid pixel.
std::vector<AreaRow> areaRowsOf(const RGBAImage& picture, int width, int height,
                                AreaAveraging::Weighting weighting) {
    std::vector<AreaRow> rows;
    AreaAveraging::sumAreas(picture, width, height, weighting,
                            [&](int y, const std::uint64_t* sums, const std::uint64_t* counts) {
                                // Rows must arrive from the top with none skipped or repeated,
                                // since the position in the vector is later taken as the grid row.
                                EXPECT_EQ(y, int(rows.size()));
                                rows.push_back({std::vector(sums, sums + 4 * width), std::vector(counts, counts + width)});
                            });
    return rows;
}

// Grid pixel i of n over p picture pixels covers [floor(i·p/n), ceil((i+1)·p/n)), at least one.
std::array<int, 2> areaCover(int index, int cells, int pixels) {
    // Ten pixels over three cells give a step of 3.33 and the ranges [0,4), [3,7) and [6,10), so
    // neighbours share pixels 3 and 6. Four pixels over eight cells give a step of 0.5, and cells
    // 0 and 1 both cover [0,1).
    const double step = double(pixels) / cells;
    const int first = std::min(pixels - 1, int(index * step));
    // The lower bound keeps a cell from being empty, and the upper one stops a product rounded
    // just above a whole number from reaching past the picture. Since first is at most pixels - 1,
    // the clamp's bounds can't cross.
    return {first, std::clamp(int(std::ceil((index + 1) * step)), first + 1, pixels)};
}

}  // namespace

TEST(AreaAveraging, SumsWhatEachGridPixelCovers) {
    struct Case {
        int pictureWidth, pictureHeight, width, height;
        bool opaque;
    };
    const Case cases[] = {
        {9, 12, 3, 4, true},    // a 3× screen at point size
        {10, 7, 3, 2, false},   // uneven: cells share their edge pixels
        {4, 2, 8, 4, false},    // enlarged: pixels repeat
        {5, 5, 5, 5, false},    // the same size
        {7, 3, 1, 1, false},    // everything in one pixel
        {1, 9, 3, 2, true},     // wider than the picture, shorter
    };
    for (const auto& c : cases) {
        const auto picture = areaNoisePicture(c.pictureWidth, c.pictureHeight, c.opaque, unsigned(c.width * 31 + c.height));
        for (const auto weighting : {AreaAveraging::Weighting::straight, AreaAveraging::Weighting::premultiplied}) {
            const auto rows = areaRowsOf(picture, c.width, c.height, weighting);
            // This must stop the test when it fails, because the loops below index rows by y.
            ASSERT_EQ(rows.size(), std::size_t(c.height));
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const auto across = areaCover(x, c.width, c.pictureWidth);
                    const auto down = areaCover(y, c.height, c.pictureHeight);
                    std::array<std::uint64_t, 4> expected{};
                    for (int sy = down[0]; sy < down[1]; ++sy)
                        for (int sx = across[0]; sx < across[1]; ++sx) {
                            const auto* p = picture.pixels.data() + std::size_t(sy) * picture.bytesPerRow() + 4 * sx;
                            // Premultiplied weighting scales each colour byte by its own pixel's
                            // alpha, so a transparent pixel adds no colour; straight weighting
                            // counts all pixels alike.
                            const unsigned weight = weighting == AreaAveraging::Weighting::premultiplied ? p[3] : 1;
                            for (int i = 0; i < 3; ++i) expected[i] += p[i] * weight;
                            // Alpha is summed unweighted in both modes, which lets it serve as the
                            // divisor for premultiplied colour sums.
                            expected[3] += p[3];
                        }
                    const std::uint64_t* got = rows[y].sums.data() + 4 * x;
                    EXPECT_EQ(std::vector(got, got + 4), std::vector(expected.begin(), expected.end()))
                        << c.pictureWidth << "x" << c.pictureHeight << " to " << c.width << "x" << c.height << " at "
                        << x << "," << y;
                    // The count is the covered area in pixels, whatever their alpha. For 10x7 onto
                    // 3x2 each cell covers 4 columns and 4 rows, so it is 16.
                    EXPECT_EQ(rows[y].counts[x], std::uint64_t(across[1] - across[0]) * (down[1] - down[0]));
                }
        }
    }
}

TEST(AreaAveraging, TallCellsDoNotOverflowTheirSums) {
    // 70000 white rows in one cell: their premultiplied sum is above 2^32.
    RGBAImage picture{1, 70000, std::vector<std::uint8_t>(4 * 70000, 255)};
    const auto rows = areaRowsOf(picture, 1, 1, AreaAveraging::Weighting::premultiplied);
    ASSERT_EQ(rows.size(), 1u);
    // 70000 · 255 · 255 is 4,551,750,000, while 32 bits end at 4,294,967,295; a narrower sum would
    // wrap here.
    EXPECT_EQ(rows[0].sums[0], std::uint64_t(70000) * 255 * 255);
    EXPECT_EQ(rows[0].counts[0], 70000u);
    // A premultiplied sum is divided by the sum of the alphas, here 70000 · 255, which brings
    // white back to exactly 255.
    EXPECT_EQ(AreaAveraging::roundedAverage(rows[0].sums[0], rows[0].counts[0] * 255), 255);
}

TEST(AreaAveraging, RoundsAveragesHalfUp) {
    EXPECT_EQ(AreaAveraging::roundedAverage(0, 9), 0);
    EXPECT_EQ(AreaAveraging::roundedAverage(3, 2), 2);   // 1.5
    EXPECT_EQ(AreaAveraging::roundedAverage(5, 4), 1);   // 1.25
    EXPECT_EQ(AreaAveraging::roundedAverage(255 * 9, 9), 255);
    // Just under a half stays below it, with sums far beyond 32 bits.
    const std::uint64_t count = std::uint64_t(70000) * 255 * 9;
    // The count is 160,650,000, so half of it is 80,325,000; one less than that over a hundred
    // whole counts still rounds down to 100.
    EXPECT_EQ(AreaAveraging::roundedAverage(count * 100 + count / 2 - 1, count), 100);
    // The count is even, so (count + 1) / 2 is exactly half of it, and the tie goes up to 101.
    EXPECT_EQ(AreaAveraging::roundedAverage(count * 100 + (count + 1) / 2, count), 101);
}
