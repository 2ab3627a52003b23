/*
 * Draws an app icon as a rounded tile; its one file reader gives a null image for a missing path
 * and an unreadable file alike, which both answers hasPicture and sends paint to the placeholder.
 */
#include "devicepanel/AppIconView.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPalette>

#include "common/Icons.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

QImage readIconPicture(const std::optional<std::filesystem::path>& url) {
    if (!url) return {};
    return QImage(QString::fromStdString(url->string()));
}

}  // namespace

bool AppIconView::hasPicture() const {
    return !readIconPicture(url_).isNull();
}

void AppIconView::paint(QPainter& painter, const QPoint& topLeft, const QPalette& palette) const {
    Q_UNUSED(palette);
    const QRectF frame(topLeft, QSizeF(side, side));
    // Keeps the hints and the clip from reaching whatever is painted next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(frame, 6.5, 6.5);
    painter.setClipPath(clip);
    const QImage picture = readIconPicture(url_);
    if (!picture.isNull()) {
        // Stretched, not fitted: a picture that isn't square fills the tile.
        painter.drawImage(frame, picture);
    } else {
        QColor fill = Theme::color(Theme::Color::tertiary);
        // Halves whatever opacity the theme colour has, so 0.5 becomes 0.25.
        fill.setAlphaF(fill.alphaF() * 0.5);
        QPainterPath tile;
        tile.addRoundedRect(frame, 6, 6);
        painter.fillPath(tile, fill);
        // With side at 28 this is 28 * 4 / 7 = 16, leaving 6 points around the symbol; multiplying
        // first keeps the integer division exact.
        const int glyph = side * 4 / 7;
        const QRect glyphRect(int(frame.center().x()) - glyph / 2, int(frame.center().y()) - glyph / 2, glyph,
                              glyph);
        Icons::symbol("app.dashed", Theme::color(Theme::Color::secondary)).paint(&painter, glyphRect);
    }
    painter.restore();
}

}  // namespace tolvane
