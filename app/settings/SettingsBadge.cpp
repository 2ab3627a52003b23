#include "settings/SettingsBadge.h"

#include <QtGui/QPainter>

#include "common/Theme.h"

namespace tolvane {

SettingsBadge::SettingsBadge(const QString& title, bool dark, QWidget* parent)
    : QLabel(title, parent), dark_(dark) {
    setFont(Theme::systemFont(9, QFont::DemiBold));
    setAlignment(Qt::AlignCenter);
    setContentsMargins(5, 0, 5, 0);
    setMinimumSize(34, 17);
    setFixedHeight(17);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
}

void SettingsBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = capsule.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark_ ? QColor(255, 204, 0) : QColor(255, 59, 48));
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setPen(dark_ ? Qt::black : Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace tolvane
