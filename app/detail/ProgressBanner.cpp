/*
 * Lays out an indeterminate bar and a label in a row and paints a translucent capsule behind them.
 * The label is the only store of the message, and a new message resizes the banner.
 */
#include "detail/ProgressBanner.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include "common/Theme.h"

namespace tolvane {

ProgressBanner::ProgressBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("progressBanner"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    auto* spinner = new QProgressBar(this);
    spinner->setRange(0, 0);  // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 6);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    message_ = new QLabel(this);
    message_->setFont(Theme::font(Theme::TextStyle::callout));
    // Markup in a message shows as typed instead of being interpreted.
    message_->setTextFormat(Qt::PlainText);
    row->addWidget(message_, 0, Qt::AlignVCenter);
}

void ProgressBanner::setMessage(const QString& message) {
    message_->setText(message);
    // The new text changes the size hint; without this the widget would keep its old size and
    // could cut off a longer message.
    adjustSize();
}

QString ProgressBanner::message() const {
    return message_->text();
}

void ProgressBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor material = Theme::color(Theme::Color::windowBackground);
    material.setAlphaF(0.92);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.setBrush(material);
    // The one-pixel pen is centred on the outline, so half a pixel of inset keeps the whole border
    // inside the widget. A height of 31 leaves 30, and a radius of 15 makes the ends half circles.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = bounds.height() / 2;
    painter.drawRoundedRect(bounds, radius, radius);
}

}  // namespace tolvane
