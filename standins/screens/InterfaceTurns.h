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

// A rectangle of one space (points of size `from`) in another (points of
// size `to`), its corners carried by `fraction` between their fractions.
template <class Fraction>
Rect carriedRect(const Rect& rect, Size from, Size to, Fraction fraction) {
    auto corner = [&](double x, double y) {
        Point f = fraction(Point{x / from.width, y / from.height});
        return Point{f.x * to.width, f.y * to.height};
    };
    const Point a = corner(rect.minX(), rect.minY());
    const Point b = corner(rect.maxX(), rect.maxY());
    return Rect(a.x, a.y, b.x - a.x, b.y - a.y).standardized();
}

// A rectangle of the interface (points) on the upright panel (points).
inline Rect panelRect(const Rect& interface, Size panel, int turns) {
    return carriedRect(interface, interfaceSize(panel, turns), panel,
                       [turns](Point f) { return panelFraction(f, turns); });
}

// The inverse: a rectangle of the upright panel (points) in the interface
// turned by `turns` (points of the turned size).
inline Rect interfaceRect(const Rect& panelRect, Size panel, int turns) {
    return carriedRect(panelRect, panel, interfaceSize(panel, turns),
                       [turns](Point f) { return interfaceFraction(f, turns); });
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
