/*
 * Paints a progress ring that slides between values. setFraction keeps the target in fraction_ and
 * starts motion_, whose ticks move drawn_ and ask for a repaint. paintEvent takes the arc from
 * drawn_ through shownFraction, not from the target.
 */
#include "sidebar/DownloadRing.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <algorithm>

#include "common/Theme.h"

namespace tolvane {

DownloadRing::DownloadRing(double fraction, bool paused, double lineWidth, QWidget* parent)
    : QWidget(parent), fraction_(fraction), drawn_(fraction), paused_(paused), lineWidth_(lineWidth) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    motion_ = new QVariantAnimation(this);
    motion_->setDuration(400);
    motion_->setEasingCurve(QEasingCurve::Linear);
    connect(motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drawn_ = value.toDouble();
        update();
    });
}

// The slide starts from drawn_, not from the old target, so an update in mid-slide doesn't jump:
// halfway from 0.2 to 0.6, a new 0.8 runs on from 0.4.
void DownloadRing::setFraction(double fraction) {
    if (fraction == fraction_) return;
    fraction_ = fraction;
    motion_->stop();
    motion_->setStartValue(drawn_);
    motion_->setEndValue(fraction);
    motion_->start();
}

void DownloadRing::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    update();
}

// 0 gives 0.02 and 1.3 gives 1.0.
double DownloadRing::shownFraction() const { return std::clamp(std::max(drawn_, 0.02), 0.0, 1.0); }

void DownloadRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    // A pen straddles its path, so the circle is inset by half the line: 17 px with a 1.8 line
    // leaves 15.2, starting at 0.9.
    const QRectF circle((width() - side) / 2 + lineWidth_ / 2, (height() - side) / 2 + lineWidth_ / 2,
                        side - lineWidth_, side - lineWidth_);
    QColor track = Theme::color(Theme::Color::primary);
    track.setAlphaF(0.12);
    QPen pen(track, lineWidth_, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    painter.drawEllipse(circle);
    pen.setColor(paused_ ? Theme::color(Theme::Color::secondary) : Theme::color(Theme::Color::accent));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt's angles run counter-clockwise from three o'clock, in 1/16 degrees.
    painter.drawArc(circle, 90 * 16, -static_cast<int>(shownFraction() * 360 * 16));
}

}  // namespace tolvane
