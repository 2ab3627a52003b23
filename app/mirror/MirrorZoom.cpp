#include "mirror/MirrorZoom.h"

namespace tolvane {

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
