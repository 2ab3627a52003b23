#include "media/MirrorSurface.h"

#include <algorithm>
#include <cmath>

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
        width = std::clamp(static_cast<int>(std::floor(r.origin.x + r.size.width)), 0, buffer.width) - x0;
        height = std::clamp(static_cast<int>(std::floor(r.origin.y + r.size.height)), 0, buffer.height) - y0;
    }
    if (width <= 0 || height <= 0) return nullptr;
    auto image = std::make_shared<RGBAImage>();
    image->width = width;
    image->height = height;
    image->pixels.resize(image->bytesPerRow() * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = buffer.row(y0 + y);
        std::uint8_t* to = image->pixels.data() + image->bytesPerRow() * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x) {
            if (planar) {
                const std::uint8_t luma = from[x0 + x];
                to[4 * x + 0] = to[4 * x + 1] = to[4 * x + 2] = luma;
                to[4 * x + 3] = 255;
            } else {
                const std::uint8_t* p = from + 4 * (x0 + x);
                to[4 * x + 0] = p[2];
                to[4 * x + 1] = p[1];
                to[4 * x + 2] = p[0];
                to[4 * x + 3] = p[3];
            }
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
