#include "settings/SettingsIcon.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <array>
#include <utility>

#include "common/AccessibleRole.h"
#include "common/Icons.h"

namespace tolvane {

SettingsIcon::SettingsIcon(std::string_view symbol, const QColor& color, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(color), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    // A picture beside the row's title, which says what it stands for.
    AccessibleRole::set(this, QAccessible::Graphic);
}

QColor SettingsIcon::namedColor(std::string_view name) {
    static const std::array<std::pair<std::string_view, QColor>, 12> colors{{
        {"gray", QColor(142, 142, 147)},
        {"blue", QColor(0, 122, 255)},
        {"orange", QColor(255, 149, 0)},
        {"purple", QColor(175, 82, 222)},
        {"teal", QColor(48, 176, 199)},
        {"green", QColor(52, 199, 89)},
        {"indigo", QColor(88, 86, 214)},
        {"red", QColor(255, 59, 48)},
        {"pink", QColor(255, 45, 85)},
        {"yellow", QColor(255, 204, 0)},
        {"mint", QColor(0, 199, 190)},
        {"cyan", QColor(50, 173, 230)},
    }};
    for (const auto& [key, color] : colors)
        if (key == name) return color;
    return colors[0].second;
}

void SettingsIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0.5, 0.5, size_ - 1.0, size_ - 1.0);
    const double radius = size_ * 0.25;
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0, color_.lighter(115));
    gradient.setColorAt(1, color_);
    QPainterPath path;
    path.addRoundedRect(tile, radius, radius);
    painter.fillPath(path, gradient);
    painter.setPen(QPen(QColor(255, 255, 255, 64), 0.5));
    painter.drawPath(path);
    const int glyph = int(size_ * 0.55 + 0.5);
    const QIcon icon = Icons::symbol(symbol_, Qt::white);
    if (!icon.isNull()) {
        const QRect target((size_ - glyph) / 2, (size_ - glyph) / 2, glyph, glyph);
        icon.paint(&painter, target);
    }
}

}  // namespace tolvane
