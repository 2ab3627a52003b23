/*
 * Paints a round dot whose colour, tooltip and accessible name come from DeviceRowContent::dot()
 * for the current phase. setPhase() and setRing() store the new value and ask for a repaint;
 * paintEvent() then looks the colour up again, so none is cached.
 */
#include "sidebar/StatusDot.h"

#include <QtGui/QPainter>

#include "common/Theme.h"
#include "sidebar/DeviceRowContent.h"

namespace tolvane {

namespace {
constexpr double dotSide = 8;
}  // namespace

StatusDot::StatusDot(std::optional<EngineStatus::Phase> phase, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(static_cast<int>(dotSide), static_cast<int>(dotSide));
    phase_ = phase;
    setPhase(phase);
}

void StatusDot::setPhase(std::optional<EngineStatus::Phase> phase) {
    phase_ = phase;
    const auto text = QString::fromStdString(DeviceRowContent::dot(phase).text);
    setToolTip(text);
    setAccessibleName(text);
    update();
}

// The widget grows so that the dot keeps its size: a ring of 2 gives a side of 8 + 2 * 2 = 12, and
// painting takes 2 off at each edge, leaving 8.
void StatusDot::setRing(double ring) {
    ring_ = ring;
    const int side = static_cast<int>(dotSide + 2 * ring);
    setFixedSize(side, side);
    update();
}

QColor StatusDot::colour() const {
    using Colour = DeviceRowContent::DotColour;
    switch (DeviceRowContent::dot(phase_).colour) {
        case Colour::yellow:
            return Theme::color(Theme::Color::yellow);
        case Colour::green:
            return Theme::color(Theme::Color::green);
        case Colour::orange:
            return Theme::color(Theme::Color::orange);
        case Colour::red:
            return Theme::color(Theme::Color::red);
        case Colour::grey:
            break;
    }
    // Half transparent, so what lies behind the dot tints it.
    QColor grey(Qt::gray);
    grey.setAlphaF(0.5f);
    return grey;
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF all(rect());
    // Without a ring the corners and the area behind the dot stay unpainted.
    if (ring_ > 0) {
        painter.setBrush(Theme::color(Theme::Color::windowBackground));
        painter.drawEllipse(all);
    }
    painter.setBrush(colour());
    painter.drawEllipse(all.adjusted(ring_, ring_, -ring_, -ring_));
}

}  // namespace tolvane
