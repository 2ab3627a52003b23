/*
 * Works out the rectangles and radii of a drawn device from its height and kind. measure() sets
 * the line width first, since both shapes take minimum sizes from it, then passes the partly
 * filled measures by value to the handheld or the display function, which fills in the rest and
 * returns them. Camera, stand and keys stay empty when they aren't drawn.
 */
#include "sidebar/DevicePictureMeasures.h"

#include <algorithm>

namespace tolvane {

namespace {

// Keys of the given heights in a column `spacing` apart, from `top`, with
// their left edge at x.
void drawnKeyColumn(std::vector<Rect>& keys, double x, double top, double width, double spacing,
               std::initializer_list<double> heights) {
    double y = top;
    for (double h : heights) {
        keys.emplace_back(x, y, width, h);
        y += h + spacing;
    }
}

DevicePictureMeasures drawnHandheld(const DevicePictureMeasures::Request& r, DevicePictureMeasures m) {
    const double h = r.height;
    // A phone of height 200 is 98 wide with a corner radius of about 20.6; a tablet is 144 wide
    // with a radius of 14.4.
    const double w = (r.isIPad ? 0.72 : 0.49) * h;
    const double R = (r.isIPad ? 0.1 : 0.21) * w;
    const double b = std::max(1.2 * m.lineWidth, 0.035 * w);
    // At a height of 60 or less there are no keys, no side margins and no boot spinner.
    const bool keys = h > 60;
    // Keys stand 2 × lw out of the body's sides; the area holds them.
    const double keyWidth = 2 * m.lineWidth;
    const double margin = keys ? keyWidth : 0;
    m.area = {w + 2 * margin, h};
    m.body = Rect(margin, 0, w, h);
    m.bodyRadius = R;
    m.screen = m.body.insetBy(b, b);
    // Taking the border off the radius keeps the two corners concentric; the floor of 1 holds when
    // the border is nearly as wide as the radius or wider.
    m.screenRadius = std::max(R - b, 1.0);
    if (!r.isIPad && r.lit) {
        // An Android camera is as high as it is wide, so the capsule becomes a circle; a phone's
        // is otherwise a wide pill.
        const double cw = r.isAndroid ? std::max(0.07 * w, 1.5) : 0.3 * w;
        const double ch = r.isAndroid ? cw : std::max(0.085 * w, 1.5);
        m.camera = Rect(m.body.midX() - cw / 2, 0.045 * w + b, cw, ch);
    }
    if (keys) {
        // The left keys start at x 0, because the margin equals their width.
        const double left = m.body.minX() - keyWidth, right = m.body.maxX();
        if (r.isAndroid) {
            drawnKeyColumn(m.keys, right, 0.25 * h, keyWidth, 0.025 * h, {0.07 * h, 0.13 * h});
        } else if (r.isIPad) {
            drawnKeyColumn(m.keys, left, 0.18 * h, keyWidth, 0.02 * h, {0.05 * h, 0.08 * h});
        } else {
            drawnKeyColumn(m.keys, left, 0.18 * h, keyWidth, 0.02 * h, {0.05 * h, 0.08 * h, 0.08 * h});
            drawnKeyColumn(m.keys, right, 0.27 * h, keyWidth, 0, {0.12 * h});
        }
    }
    m.boot.box = m.body;
    m.boot.rowSpacing = 0.12 * w;
    m.boot.fontSize = 0.12 * w;
    m.boot.symbolWidth = 0.17 * w;
    m.boot.spinner = keys;
    return m;
}

DevicePictureMeasures drawnDisplay(const DevicePictureMeasures::Request& r, DevicePictureMeasures m) {
    const bool tv = *r.display == DevicePictureMeasures::Display::tv;
    const double lw = m.lineWidth;
    const double W = 1.25 * r.height;
    // At height 160 the screen is 200 by 112.5. A TV's stand adds 5.625, so its column starts
    // about 20.9 from the top.
    const double H = W * 9 / 16;
    const double radius = tv ? std::max(0.04 * H, 1.0) : 0.42 * H;
    const double standHeight = tv ? std::max(1.5 * lw, 0.05 * H) : 0;
    m.area = {W, r.height};
    // One column without spacing, centred in the area.
    const double top = (r.height - H - standHeight) / 2;
    m.body = Rect(0, top, W, H);
    m.bodyRadius = radius;
    const double inset = tv ? std::max(0.012 * W, lw) : std::max(0.008 * W, 0.8 * lw);
    m.screen = m.body.insetBy(inset, inset);
    m.screenRadius = std::max(radius - lw, 0.5);
    if (tv) {
        m.stand = Rect((W - 0.32 * W) / 2, top + H, 0.32 * W, standHeight);
        m.standRadius = lw;
    }
    m.boot.box = m.body;
    m.boot.fontSize = 0.12 * H;
    m.boot.symbolWidth = 0.16 * H;
    m.boot.spinner = false;
    return m;
}

}  // namespace

DevicePictureMeasures DevicePictureMeasures::measure(const Request& request) {
    DevicePictureMeasures m;
    m.lineWidth = std::max(request.height / 110, 1.0);
    // A display, when given, decides the shape: isIPad, isAndroid and lit are then not read.
    return request.display ? drawnDisplay(request, m) : drawnHandheld(request, m);
}

}  // namespace tolvane
