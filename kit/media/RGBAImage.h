#pragma once
// A picture in memory: 8-bit RGBA, rows top to bottom, no padding between
// rows. Shared as std::shared_ptr<const RGBAImage> so that a frame handed to
// several readers is never copied.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

struct RGBAImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    std::size_t bytesPerRow() const { return static_cast<std::size_t>(width) * 4; }
    bool isValid() const {
        return width > 0 && height > 0 && pixels.size() == bytesPerRow() * static_cast<std::size_t>(height);
    }
};

// Whether two pictures show the same pixels: one picture always does.
inline bool samePixels(const RGBAImage& a, const RGBAImage& b) {
    return &a == &b || (a.width == b.width && a.height == b.height && a.pixels == b.pixels);
}

}  // namespace tolvane
