#pragma once
// The zoom of one device mirror: a scale, or none to fit the window, and
// whether it may grow or shrink from where it is. Observed by the View
// menu and the mirror view.
//
//   auto zoom = std::make_shared<MirrorZoom>();  // fit
//   zoom->setScale(1.0);                          // actual size
#include <array>
#include <functional>
#include <optional>

#include "foundation/Signal.h"

namespace tolvane {

class MirrorZoom {
  public:
    // The zoom ladder of the side bar and the View menu, ascending; 1 is
    // one device point per desktop point.
    static constexpr std::array<double, 9> steps{0.25, 0.33, 0.5, 0.67, 0.75, 1.0, 1.25, 1.5, 2.0};
    // The next step above (below) `current`, a step within 0.001 of it
    // counting as reached; past the end of the ladder, its last (first) step.
    static double stepAbove(double current);
    static double stepBelow(double current);

    explicit MirrorZoom(std::optional<double> scale = std::nullopt);

    // None: zoom to fit.
    std::optional<double> scale() const { return scale_; }
    // The scale that fits the window; 1 until the view says otherwise.
    double fitScale() const { return fitScale_; }
    // The scale in use: scale(), else fitScale().
    double current() const { return scale_.value_or(fitScale_); }
    bool canZoomIn() const { return canZoomIn_; }
    bool canZoomOut() const { return canZoomOut_; }

    // Calls onZoom first, then stores the scale and works out the limits.
    void setScale(std::optional<double> scale);
    // One step up or down the ladder from the scale in use, through setScale.
    void zoomIn() { setScale(stepAbove(current())); }
    void zoomOut() { setScale(stepBelow(current())); }
    // The view's fitting scale changed.
    void setFitScale(double fitScale);

    // Told before every setScale (the view keeps the point under the
    // pointer where it is).
    std::function<void()> onZoom;
    // Told after a change of the scale or of the limits; not of the
    // fitting scale alone.
    Signal<> changed;

  private:
    // Works out the limits; whether they moved.
    bool recompute();

    std::optional<double> scale_;
    double fitScale_ = 1.0;
    bool canZoomIn_ = true;
    bool canZoomOut_ = true;
};

}  // namespace tolvane
