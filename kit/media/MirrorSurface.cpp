/*
 * Turns a shown picture into a tightly packed RGBA image. A frame that already holds an image
 * gives back that same shared image, uncopied; a frame with a buffer goes through the free
 * function, which clips the crop to the buffer and converts row by row into new memory.
 */
#include "media/MirrorSurface.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tolvane {

std::shared_ptr<const RGBAImage> croppedImage(const PixelBuffer& buffer, const std::optional<Rect>& crop) {
    const bool planar = isPlanarPixelFormat(buffer.pixelFormat);
    if (!planar && buffer.pixelFormat != pixelFormatBGRA) return nullptr;
    int x0 = 0, y0 = 0, width = buffer.width, height = buffer.height;
    if (crop) {
        // Whole pixels of the crop that lie inside the buffer.
        const Rect r = crop->standardized();
        x0 = std::clamp(static_cast<int>(std::floor(r.origin.x)), 0, buffer.width);
        y0 = std::clamp(static_cast<int>(std::floor(r.origin.y)), 0, buffer.height);
        // The right edge is rounded and clamped before the left is taken off, so the width follows
        // from whole edges: in a buffer 100 wide, a crop from 90.5 with width 20 gives x0 = 90, a
        // right edge of 110 cut to 100, and a width of 10.
        width = std::clamp(static_cast<int>(std::floor(r.origin.x + r.size.width)), 0, buffer.width) - x0;
        height = std::clamp(static_cast<int>(std::floor(r.origin.y + r.size.height)), 0, buffer.height) - y0;
    }
    // A crop wholly outside the buffer has both edges clamped to the same side and ends here.
    if (width <= 0 || height <= 0) return nullptr;
    auto image = std::make_shared<RGBAImage>();
    image->width = width;
    image->height = height;
    // Rows are appended rather than written over a zeroed buffer: a phone
    // screen is 12 MB, and clearing it first costs as much as the copy.
    image->pixels.reserve(image->bytesPerRow() * static_cast<std::size_t>(height));
    // One scratch row, reused for each line of a planar buffer and left empty for BGRA.
    std::vector<std::uint8_t> expanded(planar ? image->bytesPerRow() : 0);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = buffer.row(y0 + y);
        if (planar) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t luma = from[x0 + x];
                expanded[4 * x + 0] = expanded[4 * x + 1] = expanded[4 * x + 2] = luma;
                expanded[4 * x + 3] = 255;
            }
            image->pixels.insert(image->pixels.end(), expanded.begin(), expanded.end());
        } else {
            // Marks where this row begins, so that only its bytes are swapped and earlier rows
            // aren't swapped back.
            const std::size_t start = image->pixels.size();
            image->pixels.insert(image->pixels.end(), from + 4 * x0, from + 4 * (x0 + width));
            // Blue first to red first.
            for (std::uint8_t* p = image->pixels.data() + start; p < image->pixels.data() + image->pixels.size(); p += 4)
                std::swap(p[0], p[2]);
        }
    }
    return image;
}

std::shared_ptr<const RGBAImage> MirrorFrame::croppedImage() const {
    if (const auto* image = std::get_if<std::shared_ptr<const RGBAImage>>(&picture)) return *image;
    const auto& frame = std::get<Buffer>(picture);
    if (!frame.buffer) return nullptr;
    return tolvane::croppedImage(*frame.buffer, frame.crop);
}

}  // namespace tolvane
