#pragma once
// BGRA pixel buffers painted in grays, whose luma is the gray value itself.
#include <memory>

#include "foundation/Geometry.h"
#include "media/PixelBuffer.h"

namespace tolvane::testing {

inline void paintGray(PixelBuffer& buffer, int x, int y, int width, int height, std::uint8_t gray) {
    for (int row = y; row < y + height; ++row)
        for (int column = x; column < x + width; ++column) {
            std::uint8_t* p = buffer.row(row) + 4 * column;
            p[0] = p[1] = p[2] = gray;
            p[3] = 255;
        }
}

inline std::shared_ptr<PixelBuffer> grayBuffer(int width, int height, std::uint8_t gray) {
    auto buffer = std::make_shared<PixelBuffer>();
    buffer->width = width;
    buffer->height = height;
    buffer->pixelFormat = pixelFormatBGRA;
    buffer->bytesPerRow = static_cast<std::size_t>(width) * 4;
    buffer->bytes.resize(buffer->bytesPerRow * static_cast<std::size_t>(height));
    paintGray(*buffer, 0, 0, width, height, gray);
    return buffer;
}

// A gray picture framed by black bars of the given widths.
inline std::shared_ptr<PixelBuffer> framedBuffer(int width, int height, int left, int top, int right, int bottom,
                                                 std::uint8_t gray = 200) {
    auto buffer = grayBuffer(width, height, 0);
    paintGray(*buffer, left, top, width - left - right, height - top - bottom, gray);
    return buffer;
}

}  // namespace tolvane::testing
