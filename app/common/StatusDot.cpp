#include "common/StatusDot.h"

#include <QtGui/QPainter>

#include "common/Theme.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {
constexpr double dotSide = 8;
}  // namespace

PhaseDot PhaseDot::of(std::optional<EngineStatus::Phase> phase) {
    using Phase = EngineStatus::Phase;
    const auto text = [](const char* english) { return Localization::lookup(english); };
    if (!phase) return {Colour::grey, text("Not mirrored")};
    switch (*phase) {
        case Phase::idle:
            return {Colour::grey, text("Not mirrored")};
        case Phase::preparing:
        case Phase::connecting:
            return {Colour::yellow, text("Connecting")};
        case Phase::streaming:
            return {Colour::green, text("Live")};
        case Phase::needsAttention:
            return {Colour::orange, text("Needs attention")};
        case Phase::failed:
            return {Colour::red, text("Failed")};
        case Phase::stopped:
            return {Colour::grey, text("Mirroring stopped")};
    }
    return {Colour::grey, text("Not mirrored")};
}

QColor PhaseDot::paint(Colour colour) {
    switch (colour) {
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
    QColor grey(Qt::gray);
    grey.setAlphaF(0.5f);
    return grey;
}

StatusDot::StatusDot(std::optional<EngineStatus::Phase> phase, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(static_cast<int>(dotSide), static_cast<int>(dotSide));
    setPhase(phase);
}

void StatusDot::setPhase(std::optional<EngineStatus::Phase> phase) {
    phase_ = phase;
    const auto dot = PhaseDot::of(phase);
    const auto text = QString::fromStdString(dot.text);
    setToolTip(text);
    setAccessibleName(text);
    setFill(PhaseDot::paint(dot.colour));
}

void StatusDot::setFill(const QColor& fill) {
    fill_ = fill;
    update();
}

void StatusDot::setRing(double ring) {
    ring_ = ring;
    const int side = static_cast<int>(dotSide + 2 * ring);
    setFixedSize(side, side);
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF all(rect());
    if (ring_ > 0) {
        painter.setBrush(Theme::color(Theme::Color::windowBackground));
        painter.drawEllipse(all);
    }
    painter.setBrush(fill_);
    painter.drawEllipse(all.adjusted(ring_, ring_, -ring_, -ring_));
}

}  // namespace tolvane
