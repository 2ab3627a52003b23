#include "viewhierarchy/ViewImage.h"

#include <cmath>

#include "media/ImageEncoding.h"

namespace tolvane {

namespace {

bool isFiniteRect(const Rect& rect) {
    return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width) &&
           std::isfinite(rect.size.height);
}

}  // namespace

Rect outwardToWholePixels(const Rect& rect) {
    auto upright = rect.standardized();
    double minX = std::floor(upright.origin.x);
    double minY = std::floor(upright.origin.y);
    double maxX = std::ceil(upright.origin.x + upright.size.width);
    double maxY = std::ceil(upright.origin.y + upright.size.height);
    return {minX, minY, maxX - minX, maxY - minY};
}

std::shared_ptr<const ViewImage> ViewImage::decoded(std::span<const std::uint8_t> png) {
    bool hasAlpha = true;
    auto picture = ImageEncoding::decodePNG(png, &hasAlpha);
    if (!picture) return nullptr;
    return std::make_shared<const ViewImage>(ViewImage{std::move(picture), hasAlpha});
}

Size ViewImage::pixelSize() const {
    if (!picture) return {};
    return {static_cast<double>(picture->width), static_cast<double>(picture->height)};
}

bool ViewImage::hasContent(const Rect& region, const Rect& frame) const {
    if (!(frame.size.width > 0) || !(frame.size.height > 0)) return false;
    if (!hasAlpha) return true;
    // Pixels that aren't all there can't be examined.
    if (!picture || !picture->isValid()) return true;

    const double width = picture->width;
    const double height = picture->height;
    const double sx = width / frame.size.width;
    const double sy = height / frame.size.height;
    const auto asked = region.standardized();
    const Rect inPixels{(asked.origin.x - frame.minX()) * sx, (asked.origin.y - frame.minY()) * sy,
                        asked.size.width * sx, asked.size.height * sy};
    if (!isFiniteRect(inPixels)) return false;
    auto part = outwardToWholePixels(inPixels).intersection(Rect(0, 0, width, height));
    if (part.isNull() || part.size.width < 1 || part.size.height < 1) return false;

    const auto left = static_cast<std::size_t>(part.origin.x);
    const auto top = static_cast<std::size_t>(part.origin.y);
    const auto right = left + static_cast<std::size_t>(part.size.width);
    const auto bottom = top + static_cast<std::size_t>(part.size.height);
    for (auto y = top; y < bottom; ++y) {
        const auto* row = picture->pixels.data() + y * picture->bytesPerRow();
        for (auto x = left; x < right; ++x) {
            if (row[x * 4 + 3] >= 13) return true;
        }
    }
    return false;
}

}  // namespace tolvane
