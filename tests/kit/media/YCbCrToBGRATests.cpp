// The vector conversion of decoded pictures against libswscale's own: the
// same bytes, pixel for pixel, for every matrix and range a stream can ask
// for, at sizes that end a row inside a run of 32 pixels and at full HD.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "media/FFmpegLibraries.h"
#include "media/YCbCrToBGRA.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace tolvane {
namespace {

struct Planes {
    int width, height;
    int strides[3];
    std::vector<std::uint8_t> luma, cb, cr;

    // Every sample value, at random: the extremes saturate the arithmetic.
    Planes(int w, int h, std::mt19937& random) : width(w), height(h) {
        const int chromaWidth = (w + 1) / 2, chromaHeight = (h + 1) / 2;
        // Rows padded as a decoder pads them, with bytes past the picture.
        strides[0] = (w + 63) / 64 * 64 + 32;
        strides[1] = strides[2] = (chromaWidth + 63) / 64 * 64 + 32;
        luma.resize(static_cast<std::size_t>(strides[0]) * h);
        cb.resize(static_cast<std::size_t>(strides[1]) * chromaHeight);
        cr.resize(cb.size());
        for (auto* plane : {&luma, &cb, &cr})
            for (auto& sample : *plane) sample = static_cast<std::uint8_t>(random());
    }
    const std::uint8_t* data(int i) const { return i == 0 ? luma.data() : i == 1 ? cb.data() : cr.data(); }
};

std::vector<std::uint8_t> byScaler(const Planes& p, AVPixelFormat format, int matrix, bool fullRange,
                                   std::size_t bytesPerRow) {
    FFmpegLibraries::initialise();
    SwsContext* scaler = sws_getContext(p.width, p.height, format, p.width, p.height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                        nullptr, nullptr, nullptr);
    EXPECT_NE(scaler, nullptr);
    std::vector<std::uint8_t> out(bytesPerRow * static_cast<std::size_t>(p.height));
    if (!scaler) return out;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const std::uint8_t* const planes[] = {p.data(0), p.data(1), p.data(2), nullptr};
    const int strides[] = {p.strides[0], p.strides[1], p.strides[2], 0};
    std::uint8_t* const destination[] = {out.data(), nullptr, nullptr, nullptr};
    const int destinationStride[] = {static_cast<int>(bytesPerRow), 0, 0, 0};
    EXPECT_EQ(sws_scale(scaler, planes, strides, 0, p.height, destination, destinationStride), p.height);
    sws_freeContext(scaler);
    return out;
}

TEST(YCbCrToBGRA, GivesTheScalersBytesForEveryMatrixAndRange) {
    std::mt19937 random(20);
    // Heights are even, as every 4:2:0 picture a decoder gives.
    const std::pair<int, int> sizes[] = {{1920, 1080}, {1081, 2400}, {130, 98}, {33, 4}, {31, 2}, {1, 2}};
    const int matrices[] = {SWS_CS_ITU709, SWS_CS_ITU601, SWS_CS_FCC, SWS_CS_SMPTE240M, SWS_CS_BT2020};
    for (const auto& [width, height] : sizes) {
        const Planes planes(width, height, random);
        // The destination's rows as the decoder's pool lays them.
        const std::size_t bytesPerRow = (4 * static_cast<std::size_t>(width) + 63) / 64 * 64;
        for (const int matrix : matrices)
            for (const bool fullRange : {false, true}) {
                SCOPED_TRACE(::testing::Message() << width << " x " << height << ", matrix " << matrix
                                                  << (fullRange ? ", full range" : ", video range"));
                const auto expected = byScaler(planes, AV_PIX_FMT_YUV420P, matrix, fullRange, bytesPerRow);
                std::vector<std::uint8_t> converted(expected.size());
                const std::uint8_t* const sources[] = {planes.data(0), planes.data(1), planes.data(2)};
                YCbCrToBGRA(sws_getCoefficients(matrix), fullRange)
                    .convert(sources, planes.strides, width, height, converted.data(), bytesPerRow);
                std::size_t differing = 0, first = expected.size();
                for (int y = 0; y < height; ++y)
                    for (std::size_t x = 0; x < 4 * static_cast<std::size_t>(width); ++x) {
                        const std::size_t at = static_cast<std::size_t>(y) * bytesPerRow + x;
                        if (expected[at] == converted[at]) continue;
                        ++differing;
                        first = std::min(first, at);
                    }
                EXPECT_EQ(differing, 0u) << "first at byte " << first;
            }
    }
}

}  // namespace
}  // namespace tolvane
