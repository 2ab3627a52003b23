#pragma once
// The pictures the mirror view's tests put on a device's screen, and the colour
// comparison they judge painted pixels by.
#include <QtGui/QColor>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "media/PixelBuffer.h"
#include "media/RGBAImage.h"

namespace tolvane::testing {

// A picture each of whose pixels is the colour `colourAt` gives it.
inline std::shared_ptr<RGBAImage> paintedPicture(int width, int height,
                                                 const std::function<QColor(int x, int y)>& colourAt) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QColor colour = colourAt(x, y);
            std::uint8_t* p = picture->pixels.data() + y * picture->bytesPerRow() + 4 * x;
            p[0] = std::uint8_t(colour.red());
            p[1] = std::uint8_t(colour.green());
            p[2] = std::uint8_t(colour.blue());
            p[3] = 255;
        }
    }
    return picture;
}

// A picture whose top half is one colour and bottom half another, so that a
// picture drawn upside down or with red and blue swapped shows.
inline std::shared_ptr<RGBAImage> halvesPicture(int width, int height, QColor top, QColor bottom) {
    return paintedPicture(width, height, [&](int, int y) { return y < height / 2 ? top : bottom; });
}

// The same as a blue-first buffer, as a video decoder hands one on; the
// part right of `screenWidth` and below `screenHeight` is the stream's
// margin in `margin`.
inline std::shared_ptr<PixelBuffer> halvesBuffer(int width, int height, QColor top, QColor bottom,
                                                 std::optional<QColor> margin = std::nullopt,
                                                 int screenWidth = 0, int screenHeight = 0) {
    auto buffer = std::make_shared<PixelBuffer>();
    buffer->width = width;
    buffer->height = height;
    buffer->pixelFormat = pixelFormatBGRA;
    buffer->bytesPerRow = static_cast<std::size_t>(width) * 4;
    buffer->bytes.resize(buffer->bytesPerRow * height);
    const int screenH = margin ? screenHeight : height;
    const int screenW = margin ? screenWidth : width;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QColor colour = (x >= screenW || y >= screenH) ? *margin : y < screenH / 2 ? top : bottom;
            std::uint8_t* p = buffer->row(y) + 4 * x;
            p[0] = colour.blue();
            p[1] = colour.green();
            p[2] = colour.red();
            p[3] = 255;
        }
    }
    return buffer;
}

// Red, green and blue each within `tolerance`.
inline bool coloursNear(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace tolvane::testing
