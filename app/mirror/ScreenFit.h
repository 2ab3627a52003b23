#pragma once
// Where the mirror draws the device's picture inside its view: fitted to
// the view with its aspect kept, or at the zoom's scale, where 1 draws one
// device point per view point; centred either way.
//
//   const auto fit = ScreenFit::make(Size{400, 800}, Size{1170, 2532}, 3.0, std::nullopt);
//   zoom->setFitScale(*fit.fitScale);  // painted at fit.screenRect
#include <optional>

#include "foundation/Geometry.h"

namespace tolvane {

struct ScreenFit {
    // In the view's coordinates (origin at the top left); empty while there
    // is nothing to draw.
    Rect screenRect;
    // The scale at which the picture fits the view; none without a picture
    // or without room for one.
    std::optional<double> fitScale;

    // `framePixels`: the picture's size in pixels; `pointScale`: its pixels
    // per device point (none or not positive: one); `zoom`: the fixed scale,
    // none to fit.
    static ScreenFit make(Size bounds, Size framePixels, std::optional<double> pointScale,
                          std::optional<double> zoom);

    bool operator==(const ScreenFit&) const = default;
};

}  // namespace tolvane
