#pragma once
// What the text-recognition tests share: screen pictures with text on them
// (TextPictures.h), plain ones, and frame headers as bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "TextPictures.h"
#include "foundation/LittleEndian.h"
#include "media/RGBAImage.h"

namespace tolvane::testing {

// A picture of one colour, red, green, blue, alpha.
inline std::shared_ptr<RGBAImage> plainPicture(int width, int height, std::array<std::uint8_t, 4> colour) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    for (int i = 0; i < width * height; ++i) picture->pixels.insert(picture->pixels.end(), colour.begin(), colour.end());
    return picture;
}

// The 16 bytes of a frame header with these fields.
inline std::vector<std::uint8_t> frameHeaderBytes(std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t bytesPerRow, std::uint32_t languagesLength) {
    std::vector<std::uint8_t> bytes;
    for (auto field : {width, height, bytesPerRow, languagesLength}) appendLittleEndian(bytes, field);
    return bytes;
}

}  // namespace tolvane::testing
