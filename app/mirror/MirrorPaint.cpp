#include "mirror/MirrorPaint.h"

#include <QtGui/QPainter>
#include <algorithm>

namespace tolvane {


QPainterPath screenClip(const QRectF& r, double radius, const std::array<bool, 4>& rounded) {
    QPainterPath path;
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    if (radius <= 0 || !(rounded[0] || rounded[1] || rounded[2] || rounded[3])) {
        path.addRect(r);
        return path;
    }
    const double d = 2 * radius;
    const auto corner = [&](int i, QPointF square, double startAngle) {
        if (rounded[i])
            path.arcTo(QRectF(square, QSizeF(d, d)), startAngle, -90);
        else
            path.lineTo(i == 0   ? r.topLeft()
                        : i == 1 ? r.topRight()
                        : i == 2 ? r.bottomRight()
                                 : r.bottomLeft());
    };
    path.moveTo(r.left() + (rounded[0] ? radius : 0), r.top());
    corner(1, QPointF(r.right() - d, r.top()), 90);
    corner(2, QPointF(r.right() - d, r.bottom() - d), 0);
    corner(3, QPointF(r.left(), r.bottom() - d), 270);
    corner(0, QPointF(r.left(), r.top()), 180);
    path.closeSubpath();
    return path;
}

void drawPicture(QPainter& painter, const QImage& picture, const QRectF& screen, const Rect& source,
                 std::int64_t turns, bool smooth) {
    if (picture.isNull()) return;
    const QRectF from(source.origin.x * picture.width(), source.origin.y * picture.height(),
                      source.size.width * picture.width(), source.size.height * picture.height());
    QSizeF upright = screen.size();
    if (turns % 2 != 0) upright.transpose();
    painter.save();
    painter.translate(screen.center());
    painter.rotate(90.0 * double(turns));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(QRectF(QPointF(-upright.width() / 2, -upright.height() / 2), upright), picture, from);
    painter.restore();
}

}  // namespace tolvane
