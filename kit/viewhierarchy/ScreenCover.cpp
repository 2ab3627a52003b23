/*
 * Keeps one coverage byte for each screenshot pixel and uses it to cut a view's own part out of
 * the screenshot. The methods fill and draw raise those bytes from rectangles and pictures given
 * in points, while uncoveredPixels and picture only read them. A cut therefore shows what earlier
 * covering left open, so a view has to be cut out before it is itself laid on the cover. Every
 * rectangle is turned into clamped pixel bounds first, which keeps the loops inside the mask.
 */
#include "viewhierarchy/ScreenCover.h"

#include <algorithm>
#include <cmath>

#include "viewhierarchy/ViewImage.h"

namespace tolvane::ViewHierarchyParser {

namespace {

bool finite(const Rect& rect) {
    return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width) &&
           std::isfinite(rect.size.height);
}

Rect scaledBy(const Rect& rect, double scale) {
    return {rect.origin.x * scale, rect.origin.y * scale, rect.size.width * scale, rect.size.height * scale};
}

int clampedIndex(double value, int limit) {
    // The negated test sends NaN to 0 along with negatives. Both limits are tested before the cast
    // because casting a double that doesn't fit an int is undefined. The limit itself can come
    // back, which suits an exclusive end but not an index.
    if (!(value > 0)) return 0;
    if (value >= limit) return limit;
    return static_cast<int>(value);
}

}  // namespace

ScreenCover::ScreenCover(int width, int height, double scale)
    : width_(width), height_(height), scale_(scale), alpha_(static_cast<std::size_t>(width) * height, 0) {}

std::optional<ScreenCover> ScreenCover::make(int width, int height, double scale) {
    // The methods divide by the scale, so it has to be finite and above 0; the negated test also
    // turns NaN away.
    if (width <= 0 || height <= 0 || !(scale > 0) || !std::isfinite(scale)) return std::nullopt;
    return ScreenCover(width, height, scale);
}

ScreenCover::PixelSpan ScreenCover::pixelsOf(const Rect& points) const {
    // An empty span makes the loops in fill and draw run zero times, so such a rectangle covers
    // nothing.
    if (points.isNull() || !finite(points)) return {0, 0, 0, 0};
    // Rounding both edges picks pixels by their centres: at scale 1, edges 0.4 and 2.6 become 0
    // and 3, which takes pixels 0 to 2 with centres 0.5 to 2.5.
    auto pixels = scaledBy(points.standardized(), scale_);
    // A pixel belongs when its centre is inside.
    return {clampedIndex(std::round(pixels.minX()), width_), clampedIndex(std::round(pixels.minY()), height_),
            clampedIndex(std::round(pixels.maxX()), width_), clampedIndex(std::round(pixels.maxY()), height_)};
}

std::size_t ScreenCover::uncoveredPixels(const Rect& pixels) const {
    if (pixels.isNull() || pixels.isEmpty() || !finite(pixels)) return 0;
    auto upright = pixels.standardized();
    // The input is already in pixels, so edges are truncated rather than rounded; edges 2 and 5
    // count columns 2, 3 and 4.
    const int left = clampedIndex(std::trunc(upright.minX()), width_);
    const int top = clampedIndex(std::trunc(upright.minY()), height_);
    const int right = clampedIndex(std::trunc(upright.maxX()), width_);
    const int bottom = clampedIndex(std::trunc(upright.maxY()), height_);
    std::size_t count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) count += alphaAt(x, y) < 128 ? 1 : 0;
    return count;
}

void ScreenCover::fill(const Rect& rect) {
    const auto span = pixelsOf(rect);
    for (int y = span.top; y < span.bottom; ++y)
        for (int x = span.left; x < span.right; ++x) alphaAt(x, y) = 255;
}

void ScreenCover::draw(const RGBAImage& picture, const Rect& frame, const Rect& clip, double opacity) {
    if (!picture.isValid() || !finite(frame) || !(frame.width() > 0) || !(frame.height() > 0)) return;
    const auto upright = frame.standardized();
    const auto span = pixelsOf(upright.intersection(clip));
    const double strength = std::clamp(opacity, 0.0, 1.0);
    for (int y = span.top; y < span.bottom; ++y) {
        const double pointY = (y + 0.5) / scale_;
        // Takes the nearest source row for the pixel's centre. At scale 2, with a frame 20 points
        // high starting at 10 and a picture of 40 rows, screen row 30 lies at 15.25 points and
        // reads source row 10. The outer minimum is needed because clampedIndex may return the
        // height itself.
        const int sourceY = std::min(picture.height - 1, clampedIndex((pointY - upright.minY()) / upright.height() *
                                                                          picture.height, picture.height));
        for (int x = span.left; x < span.right; ++x) {
            const double pointX = (x + 0.5) / scale_;
            const int sourceX = std::min(picture.width - 1, clampedIndex((pointX - upright.minX()) / upright.width() *
                                                                             picture.width, picture.width));
            const double source =
                picture.pixels[(static_cast<std::size_t>(sourceY) * picture.width + sourceX) * 4 + 3] / 255.0 * strength;
            auto& covered = alphaAt(x, y);
            // Source-over blending of alpha, so layers add up without passing 255. An opaque
            // picture at opacity 0.5 on a bare pixel gives 127.5, stored as 128, which already
            // counts as covered.
            covered = static_cast<std::uint8_t>(std::lround(255 * (source + covered / 255.0 * (1 - source))));
        }
    }
}

std::shared_ptr<const RGBAImage> ScreenCover::picture(const RGBAImage& screen, const Rect& frame,
                                                      const Rect& visible) const {
    if (!screen.isValid() || !finite(frame) || !finite(visible) || visible.isNull()) return nullptr;
    const auto part = outwardToWholePixels(scaledBy(visible, scale_)).intersection(Rect(0, 0, width_, height_));
    if (part.isNull() || part.size.width < 1 || part.size.height < 1) return nullptr;

    const auto uncovered = uncoveredPixels(part);
    // At least 16 pixels and 0.2 percent of the part must be open: a part of 400 by 500 pixels
    // needs 400.
    const auto least = static_cast<std::size_t>(part.size.width * part.size.height * 0.002);
    if (uncovered < 16 || uncovered < least) return nullptr;

    const auto upright = frame.standardized();
    // Pixels per point of the cut, never above the screen's own scale. For a screenshot of 1000 by
    // 2000 pixels, a frame of 500 by 16000 points gets 1, the square root of 8 million over 8
    // million.
    const double k = std::min(scale_, std::sqrt(4.0 * width_ * height_ /
                                                 std::max(1.0, upright.width() * upright.height())));
    const auto w = std::max<long>(1, std::lround(upright.width() * k));
    const auto h = std::max<long>(1, std::lround(upright.height() * k));
    // Rounding adds at most half a row and half a column to four
    // screenshots' worth; a sliver of a frame rounded up to one pixel high
    // could ask for far more.
    if (static_cast<double>(w) * static_cast<double>(h) > 4.0 * width_ * height_ + static_cast<double>(w + h) / 2 + 1)
        return nullptr;
    // The visible part in the cut's pixels: back to points, relative to the frame's corner, then
    // times k.
    const Rect target{(part.minX() / scale_ - upright.minX()) * k, (part.minY() / scale_ - upright.minY()) * k,
                      part.size.width / scale_ * k, part.size.height / scale_ * k};

    auto cut = std::make_shared<RGBAImage>();
    cut->width = static_cast<int>(w);
    cut->height = static_cast<int>(h);
    cut->pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
    const int left = clampedIndex(std::round(target.minX()), cut->width);
    const int top = clampedIndex(std::round(target.minY()), cut->height);
    const int right = clampedIndex(std::round(target.maxX()), cut->width);
    const int bottom = clampedIndex(std::round(target.maxY()), cut->height);
    // The screenshot may differ in size from the cover, and each sample reads both, so indexes
    // stay within the smaller of the two.
    const int screenWidth = std::min(screen.width, width_);
    const int screenHeight = std::min(screen.height, height_);
    for (int y = top; y < bottom; ++y) {
        const int sy = std::min(screenHeight - 1, clampedIndex(part.minY() + (y + 0.5 - target.minY()) /
                                                                                 target.height() * part.height(),
                                                               screenHeight));
        for (int x = left; x < right; ++x) {
            const int sx = std::min(screenWidth - 1, clampedIndex(part.minX() + (x + 0.5 - target.minX()) /
                                                                                    target.width() * part.width(),
                                                                  screenWidth));
            const auto* from = &screen.pixels[(static_cast<std::size_t>(sy) * screen.width + sx) * 4];
            auto* to = &cut->pixels[(static_cast<std::size_t>(y) * cut->width + x) * 4];
            // Erased where views in front already cover the screen.
            const double kept = 1 - alphaAt(sx, sy) / 255.0;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            // Colours are copied as they are and only alpha is scaled, so a half-covered pixel
            // fades instead of darkening.
            to[3] = static_cast<std::uint8_t>(std::lround(from[3] * kept));
        }
    }
    return cut;
}

}  // namespace tolvane::ViewHierarchyParser
