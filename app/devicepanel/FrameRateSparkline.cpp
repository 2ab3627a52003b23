/*
 * Draws the given frame rates as one green line. setValues stores a list and asks for a repaint,
 * and paintEvent gets its points from FrameRateSparklinePath for the widget's present size, so a
 * resize needs no handling of its own.
 */
#include "devicepanel/FrameRateSparkline.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "common/Theme.h"
#include "devicepanel/FrameRateSparklinePath.h"

namespace tolvane {

FrameRateSparkline::FrameRateSparkline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(boxHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(
        tr("Frames per second over the last 30 seconds. The device sends none while its screen is still."));
}

void FrameRateSparkline::setValues(std::vector<int> values) {
    // An equal list, such as a still screen may give, costs no repaint.
    if (values == values_) return;
    values_ = std::move(values);
    update();
}

std::vector<QPointF> FrameRateSparkline::points() const {
    const auto line = FrameRateSparklinePath::points(values_, Rect{0, 0, double(width()), double(height())});
    std::vector<QPointF> shown;
    shown.reserve(line.size());
    for (const auto& point : line) shown.emplace_back(point.x, point.y);
    return shown;
}

QColor FrameRateSparkline::lineColour() const {
    return Theme::color(Theme::Color::green);
}

QSize FrameRateSparkline::sizeHint() const {
    return {120, boxHeight};
}

void FrameRateSparkline::paintEvent(QPaintEvent*) {
    const auto line = points();
    // An empty path has no front point to start from. Fewer than 2 values still give two points, a
    // flat line along the bottom.
    if (line.empty()) return;
    QPainterPath path(line.front());
    for (std::size_t i = 1; i < line.size(); ++i) path.lineTo(line[i]);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(lineColour(), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace tolvane
