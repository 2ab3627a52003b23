#include "mirror/ScreenFit.h"

#include <algorithm>

namespace tolvane {

ScreenFit ScreenFit::make(Size bounds, Size framePixels, std::optional<double> pointScale,
                          std::optional<double> zoom) {
    const double pixelsPerPoint = pointScale && *pointScale > 0 ? *pointScale : 1.0;
    const Size points{framePixels.width / pixelsPerPoint, framePixels.height / pixelsPerPoint};
    ScreenFit fit;
    if (points.width <= 0 || points.height <= 0) return fit;
    if (bounds.width > 0 && bounds.height > 0)
        fit.fitScale = std::min(bounds.width / points.width, bounds.height / points.height);
    const std::optional<double> scale = zoom && *zoom > 0 ? zoom : fit.fitScale;
    if (!scale) return fit;
    const Size drawn{points.width * *scale, points.height * *scale};
    fit.screenRect = Rect((bounds.width - drawn.width) / 2, (bounds.height - drawn.height) / 2, drawn.width,
                          drawn.height);
    return fit;
}

}  // namespace tolvane
