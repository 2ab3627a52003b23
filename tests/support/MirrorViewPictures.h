#pragma once
// The pictures the mirror view's tests put on a device's screen, and the colour
// comparison they judge painted pixels by.
#include <QtGui/QColor>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "media/RGBAImage.h"

namespace tolvane::testing {

// A picture whose top half is one colour and bottom half another, so that a
// picture drawn upside down or with red and blue swapped shows.
inline std::shared_ptr<RGBAImage> halvesPicture(int width, int height, QColor top, QColor bottom) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * height);
    for (int y = 0; y < height; ++y) {
        const QColor colour = y < height / 2 ? top : bottom;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture->pixels.data() + y * picture->bytesPerRow() + 4 * x;
            p[0] = std::uint8_t(colour.red());
            p[1] = std::uint8_t(colour.green());
            p[2] = std::uint8_t(colour.blue());
            p[3] = 255;
        }
    }
    return picture;
}

// Red, green and blue each within `tolerance`.
inline bool coloursNear(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace tolvane::testing
