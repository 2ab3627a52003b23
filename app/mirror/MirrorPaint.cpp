/*
 * Draws a device picture, turned and cropped, into a screen rectangle, and clips that drawing to
 * rounded corners. Clipping can use one path for the whole screen, or split it into two plain
 * rectangles and four small corner paths so that the large area avoids a path clip. Corners are
 * numbered clockwise from the top left in both, and the radius is held to half the shorter side.
 */
#include "mirror/MirrorPaint.h"

#include <QtGui/QPainter>
#include <algorithm>

namespace tolvane {

QRectF qRect(const Rect& r) {
    return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

QPainterPath screenClip(const QRectF& r, double radius, const std::array<bool, 4>& rounded) {
    QPainterPath path;
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    if (radius <= 0 || !(rounded[0] || rounded[1] || rounded[2] || rounded[3])) {
        path.addRect(r);
        return path;
    }
    const double d = 2 * radius;
    // Qt's angles grow counter-clockwise, so a sweep of -90 follows the outline clockwise. arcTo
    // and lineTo both draw a line from the current point first, which supplies the straight edges
    // between corners.
    const auto corner = [&](int i, QPointF square, double startAngle) {
        if (rounded[i])
            path.arcTo(QRectF(square, QSizeF(d, d)), startAngle, -90);
        else
            path.lineTo(i == 0   ? r.topLeft()
                        : i == 1 ? r.topRight()
                        : i == 2 ? r.bottomRight()
                                 : r.bottomLeft());
    };
    // Starts where the top-left arc will end, so that corner comes last and the path closes on
    // itself.
    path.moveTo(r.left() + (rounded[0] ? radius : 0), r.top());
    corner(1, QPointF(r.right() - d, r.top()), 90);
    corner(2, QPointF(r.right() - d, r.bottom() - d), 0);
    corner(3, QPointF(r.left(), r.bottom() - d), 270);
    corner(0, QPointF(r.left(), r.top()), 180);
    path.closeSubpath();
    return path;
}

// `paint` runs once per piece, up to six times, and the pieces overlap. It must draw the same
// thing on each call, and opaquely, since translucent content would be blended twice in the
// overlaps.
void paintScreenInPieces(QPainter& painter, const QRectF& screen, double radius,
                         const std::array<bool, 4>& rounded, const std::function<void()>& paint) {
    radius = std::min({radius, screen.width() / 2, screen.height() / 2});
    const auto clippedTo = [&](const QRectF& piece, const QPainterPath* corner) {
        if (piece.isEmpty()) return;
        // Save and restore keep each piece's clip and hint from reaching the next one; the clip
        // only narrows what the caller had set.
        painter.save();
        if (corner) {
            painter.setClipPath(*corner, Qt::IntersectClip);
        } else {
            // Unshaded, a rectangle stays a rectangle clip.
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setClipRect(piece, Qt::IntersectClip);
        }
        paint();
        painter.restore();
    };
    if (radius <= 0 || !(rounded[0] || rounded[1] || rounded[2] || rounded[3])) {
        clippedTo(screen, nullptr);
        return;
    }
    const double reach = radius + 1;
    // With a radius of 40 the reach is 41, so a screen whose shorter side is 82 or less takes this
    // path.
    if (2 * reach >= std::min(screen.width(), screen.height())) {
        // The corners meet (a round screen): one piece, through the clip.
        const QPainterPath clip = screenClip(screen, radius, rounded);
        clippedTo(screen, &clip);
        return;
    }
    // The two bands form a cross that leaves out just the corner squares. At radius 40, a 300 by
    // 600 screen gives a band of 300 by 520 and one of 220 by 600.
    clippedTo(screen.adjusted(0, radius, 0, -radius), nullptr);
    clippedTo(screen.adjusted(radius, 0, -radius, 0), nullptr);
    // Each corner's square a pixel into the cross, its outer corner cut by
    // the arc (or kept square): a small path, rasterized alone.
    const double d = 2 * radius;
    const std::array<QPointF, 4> corners{screen.topLeft(), screen.topRight(), screen.bottomRight(),
                                         screen.bottomLeft()};
    for (int i = 0; i < 4; ++i) {
        // The corner's directions into the screen.
        const double sx = i == 0 || i == 3 ? 1 : -1;
        const double sy = i < 2 ? 1 : -1;
        const QPointF at = corners[std::size_t(i)];
        QPainterPath corner;
        corner.moveTo(at + QPointF(sx * reach, sy * reach));
        corner.lineTo(at + QPointF(0, sy * reach));
        if (rounded[std::size_t(i)]) {
            corner.lineTo(at + QPointF(0, sy * radius));
            const QRectF square(QPointF(sx > 0 ? at.x() : at.x() - d, sy > 0 ? at.y() : at.y() - d),
                                QSizeF(d, d));
            // From the side edge round to the top or bottom edge.
            const double startAngle = sx > 0 ? 180 : 0;
            // Left corners start at 180 degrees and right ones at 0, and the sweep's sign leads to
            // the top (90) or the bottom (270). Top left goes 180 - 90 = 90, top right 0 + 90 =
            // 90.
            corner.arcTo(square, startAngle, sx * sy > 0 ? -90 : 90);
        } else {
            corner.lineTo(at);
        }
        corner.lineTo(at + QPointF(sx * reach, 0));
        corner.closeSubpath();
        clippedTo(corner.boundingRect(), &corner);
    }
}

void drawPicture(QPainter& painter, const QImage& picture, const QRectF& screen, const Rect& source,
                 std::int64_t turns, bool smooth) {
    if (picture.isNull()) return;
    // The source is in fractions of the picture: an x of 0.25 and a width of 0.5 on 800 pixels
    // select 400 pixels from 200 on.
    const QRectF from(source.origin.x * picture.width(), source.origin.y * picture.height(),
                      source.size.width * picture.width(), source.size.height * picture.height());
    QSizeF upright = screen.size();
    // An odd number of quarter turns swaps the sides: for a 300 by 600 screen the picture is drawn
    // 600 by 300, and the rotation about the centre makes it fit. A negative odd count gives -1
    // here, hence the test against zero.
    if (turns % 2 != 0) upright.transpose();
    painter.save();
    painter.translate(screen.center());
    painter.rotate(90.0 * double(turns));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(QRectF(QPointF(-upright.width() / 2, -upright.height() / 2), upright), picture, from);
    painter.restore();
}

}  // namespace tolvane
