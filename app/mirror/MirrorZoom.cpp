#include "mirror/MirrorZoom.h"

namespace tolvane {

MirrorZoom::MirrorZoom(std::optional<double> scale) : scale_(scale) {
    if (scale_) recompute();
}

void MirrorZoom::setScale(std::optional<double> scale) {
    if (onZoom) onZoom();
    scale_ = scale;
    recompute();
    changed.emit();
}

void MirrorZoom::setFitScale(double fitScale) {
    if (fitScale == fitScale_) return;
    fitScale_ = fitScale;
    recompute();
    changed.emit();
}

void MirrorZoom::recompute() {
    const double now = current();
    canZoomIn_ = now < 1.999;
    canZoomOut_ = now > 0.251;
}

}  // namespace tolvane
