#pragma once
// Painting helpers the flat and the folded mirror share: the screen's
// clip with only some corners rounded and the live picture turned into it.
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <array>
#include <cstdint>
#include <functional>

#include "foundation/Geometry.h"

class QPainter;

namespace tolvane {

// The rectangle as Qt's.
QRectF qRect(const Rect& rect);

// A rounded rectangle whose corners, in order from the upper left
// clockwise, are rounded only where `rounded` says.
QPainterPath screenClip(const QRectF& rect, double radius, const std::array<bool, 4>& rounded);

// Calls `paint` once for each piece of `screen`, with the painter clipped
// to that piece: the cross clear of the corners through two rectangles,
// each corner through its square and the rounded clip. Qt's raster engine
// keeps a fill or a stretched, unsmoothed picture under a rectangle clip
// on its fast paths, where a path clip sends them through span functions
// that it hands to its threads in strips and waits for. The pieces overlap
// by a pixel, so `paint` must leave each pixel the same whatever was under
// it (an opaque fill first); the rectangles' edges fall on whole device
// pixels, unshaded.
void paintScreenInPieces(QPainter& painter, const QRectF& screen, double radius,
                         const std::array<bool, 4>& rounded, const std::function<void()>& paint);

// Draws the live part `source` (unit coordinates) of a device picture into
// `screen`, turned clockwise by `turns` quarter turns about its middle;
// smoothly sampled unless `smooth` is false.
void drawPicture(QPainter& painter, const QImage& picture, const QRectF& screen, const Rect& source,
                 std::int64_t turns, bool smooth = true);

}  // namespace tolvane
