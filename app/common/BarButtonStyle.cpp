#include "common/BarButtonStyle.h"

#include <QtGui/QPainter>
#include <algorithm>

#include "common/Icons.h"
#include "common/Theme.h"

namespace tolvane {

float BarButtonStyle::capsuleOpacity(bool enabled, bool hovered, bool pressed) {
    if (pressed) return pressedOpacity;
    if (hovered && enabled) return hoveredOpacity;
    return 0;
}

void BarButtonStyle::paint(QPainter& painter, const QRect& rect, std::string_view symbol, bool enabled,
                           bool hovered, bool pressed) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (const float opacity = capsuleOpacity(enabled, hovered, pressed); opacity > 0) {
        QColor fill = Theme::color(Theme::Color::primary);
        fill.setAlphaF(opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const double radius = std::min(bounds.width(), bounds.height()) / 2;
        painter.drawRoundedRect(bounds, radius, radius);
    }
    const QColor tint = Theme::color(enabled ? Theme::Color::primary : Theme::Color::tertiary);
    const QSize size(symbolSize, symbolSize);
    const QPixmap image = Icons::symbol(symbol, tint).pixmap(size, painter.device()->devicePixelRatioF());
    const QPointF at = bounds.center() - QPointF(size.width() / 2.0, size.height() / 2.0);
    painter.drawPixmap(QRectF(at, QSizeF(size)), image, QRectF(image.rect()));
    painter.restore();
}

}  // namespace tolvane
