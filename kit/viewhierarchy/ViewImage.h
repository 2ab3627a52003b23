#pragma once
// A view's own picture, shared by every copy of its node and never changed.
#include <cstdint>
#include <memory>
#include <span>

#include "foundation/Geometry.h"
#include "media/RGBAImage.h"

namespace tolvane {

struct ViewImage {
    std::shared_ptr<const RGBAImage> picture;  // straight alpha, sRGB
    bool hasAlpha = true;                      // false: every pixel is opaque

    // The first image of PNG bytes, decoded at once; null when the bytes
    // are no PNG or the picture is too large to hold.
    static std::shared_ptr<const ViewImage> decoded(std::span<const std::uint8_t> png);

    Size pixelSize() const;

    // Whether the part of the picture under `region` (screen points) shows
    // anything, the picture lying on `frame`: some pixel there has an alpha
    // of at least 13 of 255. A picture whose pixels can't be read counts as
    // showing something.
    bool hasContent(const Rect& region, const Rect& frame) const;
};

// The smallest rectangle of whole pixels that holds the given one.
Rect outwardToWholePixels(const Rect& rect);

}  // namespace tolvane
