#include "mirror/MirrorZoom.h"

namespace tolvane {

namespace {

// Scales this close count as equal, so a scale on a step moves on.
constexpr double zoomStepMargin = 0.001;

}  // namespace

double MirrorZoom::stepAbove(double current) {
    for (double step : steps)
        if (step > current + zoomStepMargin) return step;
    return steps.back();
}

double MirrorZoom::stepBelow(double current) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (*step < current - zoomStepMargin) return *step;
    return steps.front();
}

MirrorZoom::MirrorZoom(std::optional<double> scale) : scale_(scale) {
    if (scale_) recompute();
}

void MirrorZoom::setScale(std::optional<double> scale) {
    if (onZoom) onZoom();
    const bool scaleChanged = scale != scale_;
    scale_ = scale;
    if (recompute() || scaleChanged) changed.emit();
}

void MirrorZoom::setFitScale(double fitScale) {
    // Stored at once; the limits follow only while fitting, and observers
    // hear only of limits that moved.
    fitScale_ = fitScale;
    if (!scale_ && recompute()) changed.emit();
}

bool MirrorZoom::recompute() {
    const double now = current();
    const bool in = now < 1.999;
    const bool out = now > 0.251;
    const bool moved = in != canZoomIn_ || out != canZoomOut_;
    canZoomIn_ = in;
    canZoomOut_ = out;
    return moved;
}

}  // namespace tolvane
