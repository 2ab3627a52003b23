#pragma once
// Painting helpers the flat and the folded mirror share: the screen's
// clip with only some corners rounded and the live picture turned into it.
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <array>
#include <cstdint>

#include "foundation/Geometry.h"

class QPainter;

namespace tolvane {

// A rounded rectangle whose corners, in order from the upper left
// clockwise, are rounded only where `rounded` says.
QPainterPath screenClip(const QRectF& rect, double radius, const std::array<bool, 4>& rounded);

// Draws the live part `source` (unit coordinates) of a device picture into
// `screen`, turned clockwise by `turns` quarter turns about its middle;
// smoothly sampled unless `smooth` is false.
void drawPicture(QPainter& painter, const QImage& picture, const QRectF& screen, const Rect& source,
                 std::int64_t turns, bool smooth = true);

}  // namespace tolvane
