#pragma once
// How a display's interface is turned against its panel, in quarter turns
// (0 upright, 1 landscape right, 2 upside down, 3 landscape left), and the
// mapping between the panel's upright fractions and the interface's. The
// panel never turns; the interface is laid out in the turned size. The
// simulator device draws it turned onto its upright framebuffer; the
// Android phone's pictures are the turned display's own.
#include <cstdint>

#include "foundation/Geometry.h"

namespace tolvane::screens {

// A point of the panel's upright space, as fractions of its width and
// height, in the interface turned by `turns` (the accessibility tree's
// NormalizedPoint.turned rule).
inline Point interfaceFraction(Point panel, int turns) {
    switch (((turns % 4) + 4) % 4) {
        case 1: return {1 - panel.y, panel.x};
        case 2: return {1 - panel.x, 1 - panel.y};
        case 3: return {panel.y, 1 - panel.x};
        default: return panel;
    }
}

// The inverse: a point of the interface, as fractions, on the upright panel.
inline Point panelFraction(Point interface, int turns) {
    switch (((turns % 4) + 4) % 4) {
        case 1: return {interface.y, 1 - interface.x};
        case 2: return {1 - interface.x, 1 - interface.y};
        case 3: return {1 - interface.y, interface.x};
        default: return interface;
    }
}

// The interface's size for a panel of this size turned by `turns`.
inline Size interfaceSize(Size panel, int turns) {
    return turns % 2 ? Size{panel.height, panel.width} : panel;
}

// A rectangle of the interface (points) on the upright panel (points).
inline Rect panelRect(const Rect& interface, Size panel, int turns) {
    const Size turned = interfaceSize(panel, turns);
    auto corner = [&](double x, double y) {
        Point f = panelFraction({x / turned.width, y / turned.height}, turns);
        return Point{f.x * panel.width, f.y * panel.height};
    };
    const Point a = corner(interface.minX(), interface.minY());
    const Point b = corner(interface.maxX(), interface.maxY());
    return Rect(a.x, a.y, b.x - a.x, b.y - a.y).standardized();
}

// The interface orientation the platform reports for a number of turns:
// 1 portrait, 2 upside down, 3 landscape right, 4 landscape left.
inline std::uint32_t uiOrientationForTurns(int turns) {
    static constexpr std::uint32_t codes[] = {1, 3, 2, 4};
    return codes[((turns % 4) + 4) % 4];
}

}  // namespace tolvane::screens

namespace tolvane::simdevice {
using namespace tolvane::screens;
}  // namespace tolvane::simdevice
