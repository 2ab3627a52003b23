// Where the mirror draws the picture: fitted with its aspect kept or at the
// zoom's scale in device points, centred, and the scale that fits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mirror/ScreenFit.h"

using namespace tolvane;

// Runs one table of views, pictures, point scales and zooms through ScreenFit::make and checks
// both results of each row: the rectangle drawn and the scale that would fit, which is reported
// even while a zoom decides the drawing.
TEST(ScreenFit, ThePictureIsFittedOrScaledInDevicePointsAndCentred) {
    // An empty zoom asks for a fit; an empty fitScale expects none to exist, and a default screen
    // expects nothing drawn.
    struct Case {
        std::string name;
        Size bounds;
        Size pixels;
        std::optional<double> pointScale;
        std::optional<double> zoom;
        Rect screen;
        std::optional<double> fitScale;
    };
    // In the actual size row 1170×2532 pixels at 3 a point make 390×844 points, so centring in
    // 500×1000 leaves 55 and 78 at the sides, and the fit scale is the smaller of 500/390 and
    // 1000/844.
    const std::vector<Case> cases{
        {"fit: wider view, full height", {400, 200}, {100, 200}, std::nullopt, std::nullopt, {150, 0, 100, 200}, 1},
        {"fit: taller view, full width", {200, 400}, {100, 100}, std::nullopt, std::nullopt, {0, 100, 200, 200}, 2},
        {"fit ignores the point scale", {390, 844}, {1170, 2532}, 3.0, std::nullopt, {0, 0, 390, 844}, 1},
        {"actual size: one device point a view point", {500, 1000}, {1170, 2532}, 3.0, 1.0, {55, 78, 390, 844}, 1000.0 / 844},
        {"zoomed in past the view, centred", {100, 100}, {100, 100}, 1.0, 2.0, {-50, -50, 200, 200}, 1},
        {"no point scale reads as one pixel a point", {300, 300}, {100, 50}, std::nullopt, 1.0, {100, 125, 100, 50}, 3},
        {"a point scale of zero reads as one", {300, 300}, {100, 50}, 0.0, 1.0, {100, 125, 100, 50}, 3},
        {"a zoom of zero fits", {300, 300}, {100, 50}, std::nullopt, 0.0, {0, 75, 300, 150}, 3},
        {"no picture yet: nothing drawn, no fit", {300, 300}, {0, 0}, 2.0, std::nullopt, {}, std::nullopt},
        {"no room: no fit, nothing drawn to fit", {0, 0}, {100, 100}, std::nullopt, std::nullopt, {}, std::nullopt},
        {"no room but a zoom: drawn centred on nothing", {0, 0}, {100, 100}, std::nullopt, 1.0, {-50, -50, 100, 100}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fit = ScreenFit::make(c.bounds, c.pixels, c.pointScale, c.zoom);
        EXPECT_EQ(fit.screenRect, c.screen) << fit.screenRect.origin.x << "," << fit.screenRect.origin.y << " "
                                            << fit.screenRect.size.width << "x" << fit.screenRect.size.height;
        // Must stop the test on a mismatch, since the comparison below dereferences the result's
        // scale after testing only the expected one.
        ASSERT_EQ(fit.fitScale.has_value(), c.fitScale.has_value());
        if (c.fitScale) {
            EXPECT_DOUBLE_EQ(*fit.fitScale, *c.fitScale);
        }
    }
}
