#pragma once
// Which pixels of a screenshot the views in front already cover, so that a
// GPU-drawn view cut out of the screenshot behind them shows only what is
// really its own. Drawing happens in screen points; a pixel counts as
// covered from an alpha of 128 up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Geometry.h"
#include "media/RGBAImage.h"

namespace tolvane::ViewHierarchyParser {

class ScreenCover {
public:
    // None unless both sizes and the scale are above 0.
    static std::optional<ScreenCover> make(int width, int height, double scale);

    int width() const { return width_; }
    int height() const { return height_; }
    double scale() const { return scale_; }

    // Pixels of the rectangle (pixels, top-left origin) whose alpha is below
    // 128; the maximum edges are left out.
    std::size_t uncoveredPixels(const Rect& pixels) const;
    // The view's whole frame at a scale that keeps it within four
    // screenshots, showing the screenshot where the visible rectangle is
    // not covered yet and transparent elsewhere; none when too little of it
    // is left uncovered.
    std::shared_ptr<const RGBAImage> picture(const RGBAImage& screen, const Rect& frame, const Rect& visible) const;
    // Covers the rectangle (points) wholly.
    void fill(const Rect& rect);
    // Covers what the picture shows, laid upright on `frame` and clipped to
    // `clip` (points), at the given opacity.
    void draw(const RGBAImage& picture, const Rect& frame, const Rect& clip, double opacity);

private:
    ScreenCover(int width, int height, double scale);
    // The pixels whose centres lie in the rectangle of points.
    struct PixelSpan {
        int left, top, right, bottom;
    };
    PixelSpan pixelsOf(const Rect& points) const;
    std::uint8_t& alphaAt(int x, int y) { return alpha_[static_cast<std::size_t>(y) * width_ + x]; }
    std::uint8_t alphaAt(int x, int y) const { return alpha_[static_cast<std::size_t>(y) * width_ + x]; }

    int width_;
    int height_;
    double scale_;
    std::vector<std::uint8_t> alpha_;  // one coverage byte a pixel, starting transparent
};

}  // namespace tolvane::ViewHierarchyParser
