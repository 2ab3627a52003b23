/*
 * Finds the screen's rectangle within a frame in two independent ways. marginCrop works from the
 * sizes alone and expects the padding a coder adds; blackBorderCrop reads pixels and lets
 * aspectMismatch judge whether what lies inside the bars fits the screen better. Both return
 * nothing when the evidence is weak, so a caller needs an answer for the uncropped frame. No state
 * is kept between calls.
 */
#include "media/PicturePlacement.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "media/PictureGrid.h"

namespace tolvane {

namespace {
constexpr int codingBlock = 16;
constexpr double borderShare = 0.06;  // at most this much of a side counts as border or margin
constexpr int blackLuma = 28;

long long whole(double value) { return static_cast<long long>(value); }
}  // namespace

std::optional<Rect> marginCrop(std::optional<Size> display, int turns, double width, double height) {
    if (!display || display->width <= 0 || display->height <= 0) return std::nullopt;
    if (std::fmod(width, codingBlock) != 0 || std::fmod(height, codingBlock) != 0) return std::nullopt;
    const bool odd = (turns & 1) != 0;
    // Undoes the turn: e and f are the unturned frame's width and height, o and h the screen's in
    // the same orientation. A 1184 x 2560 frame of a 1179 x 2556 screen leaves dx = 5 and dy = 4.
    const double e = odd ? height : width;
    const double f = odd ? width : height;
    const double longer = std::max(display->width, display->height);
    const double shorter = std::min(display->width, display->height);
    const double o = f < e ? longer : shorter;
    const double h = f < e ? shorter : longer;
    const double dx = e - o;
    const double dy = f - h;
    if (dx < 0 || dy < 0 || dx + dy <= 0) return std::nullopt;
    // The screen's shorter side may have gained less than one block; the longer side is bounded
    // only by the looser limit below, 64 pixels or 6 %, whichever is more.
    if ((o < h ? dx : dy) >= codingBlock) return std::nullopt;
    if (dx > std::max(64.0, std::floor(borderShare * o)) || dy > std::max(64.0, std::floor(borderShare * h)))
        return std::nullopt;
    // The margin sits right and bottom before the turn, so turning moves it: the example above,
    // turned once, is 2560 x 1184 and its crop starts at 4,0. The mask folds 4 into 0 and -1 into
    // 3.
    switch (turns & 3) {
        case 1: return Rect(dy, 0, h, o);
        case 2: return Rect(dx, dy, o, h);
        case 3: return Rect(0, dx, h, o);
        default: return Rect(0, 0, o, h);
    }
}

double aspectMismatch(double width, double height, double screenWidth, double screenHeight) {
    // Infinity fails any "small enough" test, so callers need no check of their own for empty
    // sides.
    if (width <= 0 || height <= 0 || screenWidth <= 0 || screenHeight <= 0)
        return std::numeric_limits<double>::infinity();
    const double longer = std::max(screenWidth, screenHeight);
    const double shorter = std::min(screenWidth, screenHeight);
    const double aspect = width > height ? longer / shorter : shorter / longer;
    return std::fabs((width / height) / aspect - 1);
}

std::optional<Rect> blackBorderCrop(const std::shared_ptr<const PixelBuffer>& buffer, Size display) {
    const auto reader = LumaReader::open(buffer);
    if (!reader) return std::nullopt;
    const int W = reader->width();
    const int H = reader->height();
    const int mx = static_cast<int>(std::floor(borderShare * W));
    const int my = static_cast<int>(std::floor(borderShare * H));
    // Long sides are sampled, not read whole: 2560 rows are read at every 10th, which makes 256
    // samples a column.
    const int rowStep = H < 256 ? 1 : H / 256;
    const int columnStep = W < 256 ? 1 : W / 256;
    const auto blackColumn = [&](int x) {
        for (int y = 0; y < H; y += rowStep)
            if (reader->luma(x, y) > blackLuma) return false;
        return true;
    };
    const auto blackRow = [&](int y) {
        for (int x = 0; x < W; x += columnStep)
            if (reader->luma(x, y) > blackLuma) return false;
        return true;
    };
    // Each side is walked inwards until a line shows a brighter sample or the 6 % limit is
    // reached.
    int left = 0, right = 0, top = 0, bottom = 0;
    while (left < mx && blackColumn(left)) ++left;
    while (right < mx && blackColumn(W - 1 - right)) ++right;
    while (top < my && blackRow(top)) ++top;
    while (bottom < my && blackRow(H - 1 - bottom)) ++bottom;
    if (left + right + top + bottom == 0) return std::nullopt;
    const Rect inner(left, top, W - left - right, H - top - bottom);
    if (inner.size.width <= 0 || inner.size.height <= 0) return std::nullopt;
    const double mismatch = aspectMismatch(inner.size.width, inner.size.height, display.width, display.height);
    // Both tests must pass. A 1040 x 2000 frame of a 1000 x 2000 screen is off by 0.04; without 20
    // black columns on either side it is off by 0, and is cropped. A frame that already fits
    // exactly is never cropped, however dark its edges.
    if (mismatch >= 0.003 || mismatch >= 0.25 * aspectMismatch(W, H, display.width, display.height))
        return std::nullopt;
    return inner;
}

std::string cropDescription(const Rect& crop) {
    return fmt::format("picture {}×{} at {},{}", whole(crop.size.width), whole(crop.size.height), whole(crop.origin.x),
                       whole(crop.origin.y));
}

}  // namespace tolvane
