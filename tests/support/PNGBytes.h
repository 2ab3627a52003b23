#pragma once
// PNG files made in memory for tests of what reads them: a whole picture,
// and the same file with a header that lies about its size.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

namespace tolvane::testing {

// A PNG of the given pixels, in a libpng simplified format such as
// PNG_FORMAT_RGBA or PNG_FORMAT_RGB, rows top to bottom.
inline std::vector<std::uint8_t> pngOfPixels(png_uint_32 format, const std::vector<std::uint8_t>& pixels, int width,
                                             int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::vector<std::uint8_t> bytes(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    bytes.resize(size);
    return bytes;
}

// A width x height PNG of one grey, half transparent.
inline std::vector<std::uint8_t> pngOf(int width, int height) {
    return pngOfPixels(PNG_FORMAT_RGBA, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 0x7f),
                       width, height);
}

// The same PNG with a header that claims another size; its CRC is made to
// match, so only the missing picture data gives it away.
inline std::vector<std::uint8_t> claimingSize(std::vector<std::uint8_t> png, std::uint32_t width,
                                              std::uint32_t height) {
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), …
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put(16, width);
    put(20, height);
    const auto crc = crc32(crc32(0, nullptr, 0), png.data() + 12, 4 + 13);
    put(29, static_cast<std::uint32_t>(crc));
    return png;
}

}  // namespace tolvane::testing
