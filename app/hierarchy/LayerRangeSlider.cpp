/*
 * Draws a track with two handles and turns pointer positions into whole levels. position() and
 * value() are inverse mappings between levels and x, shared by painting, hit testing and dragging,
 * so the three agree. A press picks the handle, moves go through drag(), which updates range_ and
 * emits rangeEdited, and the release lets go. Values set from outside are shown without a signal.
 */
#include "hierarchy/LayerRangeSlider.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>

#include "common/Theme.h"

namespace tolvane {

namespace {

constexpr double handleDiameter = 14;
constexpr double handleRadius = handleDiameter / 2;

// At least 1, so that position() can divide by it when both bounds are equal.
double spanOf(RangeSlider::Range bounds) {
    return std::max<double>(static_cast<double>(bounds.upper - bounds.lower), 1);
}

}  // namespace

RangeSlider::RangeSlider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("layerRangeSlider"));
    setFixedSize(140, 18);
    setAccessibleName(tr("Layers shown"));
    showAccessibleValue();
}

// The track is inset by a handle's radius at each end so the handles stay inside the widget. At
// width 140 the centres run from 7 to 133; with bounds 0 to 9, level 3 stands at 7 + 3/9 * 126 =
// 49.
double RangeSlider::position(std::int64_t value, Range bounds, double width) {
    const double usable = width - handleDiameter;
    return handleRadius + static_cast<double>(value - bounds.lower) / spanOf(bounds) * usable;
}

std::int64_t RangeSlider::value(double x, Range bounds, double width) {
    const double usable = width - handleDiameter;
    double t = x - handleRadius;
    // A track hardly wider than a handle isn't divided by, which avoids a zero or negative
    // divisor; the clamp below still limits t.
    if (usable > 1) t /= usable;
    t = std::clamp(t, 0.0, 1.0);
    // Rounds to the nearest level: with bounds 0 to 9 and width 140, x = 60 gives t = 0.42 and
    // level 4. With bounds 4 to 4, t = 0.8 gives 5, which the return brings back to 4.
    const auto picked = bounds.lower + static_cast<std::int64_t>(std::round(spanOf(bounds) * t));
    // Bounds whose ends are equal still give the track a span of 1; the
    // value stays within them all the same.
    return std::min(picked, std::max(bounds.upper, bounds.lower));
}

void RangeSlider::setRange(Range range) {
    // drag() stores the range before it emits, so the same value coming back from a listener ends
    // here.
    if (range == range_) return;
    range_ = range;
    showAccessibleValue();
    update();
}

void RangeSlider::setBounds(std::int64_t lower, std::int64_t upper) {
    if (Range{lower, upper} == bounds_) return;
    bounds_ = {lower, upper};
    update();
}

QString RangeSlider::accessibleValue() const {
    return tr("%1 to %2").arg(range_.lower).arg(range_.upper);
}

void RangeSlider::showAccessibleValue() {
    setAccessibleDescription(accessibleValue());
}

void RangeSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double middle = height() / 2.0;
    QColor track = Theme::color(Theme::Color::secondary);
    track.setAlphaF(0.25f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(0, middle - 2, w, 4), 2, 2);
    const double lower = position(range_.lower, bounds_, w);
    const double upper = position(range_.upper, bounds_, w);
    const double fill = std::max(upper - lower, 0.0);
    if (fill > 0) {
        painter.setBrush(Theme::color(Theme::Color::accent));
        painter.drawRoundedRect(QRectF(lower, middle - 2, fill, 4), 2, 2);
    }
    // The upper handle is painted last and so lies on top, which the hit test in mousePressEvent
    // matches.
    for (const double x : {lower, upper}) {
        painter.setBrush(QColor(0, 0, 0, 64));
        painter.drawEllipse(QPointF(x, middle + 0.5), handleRadius + 0.75, handleRadius + 0.75);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(x, middle), handleRadius, handleRadius);
    }
}

void RangeSlider::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    const double middle = height() / 2.0;
    const auto onHandle = [&](std::int64_t value) {
        const QPointF centre(position(value, bounds_, width()), middle);
        return QLineF(at, centre).length() <= handleRadius;
    };
    // The upper handle lies over the lower one where they meet.
    if (onHandle(range_.upper))
        dragging_ = Handle::upper;
    else if (onHandle(range_.lower))
        dragging_ = Handle::lower;
    else
        dragging_ = Handle::none;  // the track takes no clicks
    // The end jumps to the pointer at once. With bounds 0 to 63 a level is 2 pixels wide, so a
    // press 6 pixels right of the centre moves the end by 3 levels, as far as the bounds allow.
    if (dragging_ != Handle::none) drag(at.x());
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ != Handle::none) drag(event->position().x());
}

void RangeSlider::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = Handle::none;
}

// The dragged end stops at the other one: in a range of 2 to 5, the lower end pulled to 7 stays at
// 5. The signal goes out for every move, even if the level is the same.
void RangeSlider::drag(double x) {
    const auto under = value(x, bounds_, width());
    Range next = range_;
    if (dragging_ == Handle::lower)
        next.lower = std::min(under, range_.upper);
    else
        next.upper = std::max(under, range_.lower);
    range_ = next;
    showAccessibleValue();
    update();
    Q_EMIT rangeEdited(next.lower, next.upper);
}

}  // namespace tolvane
