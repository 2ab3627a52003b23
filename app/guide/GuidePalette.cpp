/*
 * Turns the palette's stored shades into colours at the time of drawing, taking the accent from
 * Theme and the rest from the given QPalette.
 */
#include "guide/GuidePalette.h"

#include <QtGui/QGuiApplication>

#include "common/Theme.h"

namespace tolvane {

QColor GuideColor::color() const {
    return color(QGuiApplication::palette());
}

QColor GuideColor::color(const QPalette& palette) const {
    QColor shade;
    switch (base) {
        case Base::primary:
            shade = palette.color(QPalette::WindowText);
            break;
        case Base::accent:
            shade = Theme::color(Theme::Color::accent);
            break;
        case Base::controlBackground:
            shade = palette.color(QPalette::Base);
            break;
    }
    // Multiplied, so a base colour that is already translucent stays so: alpha 0.5 at opacity 0.32
    // gives 0.16.
    shade.setAlphaF(float(shade.alphaF() * opacity));
    return shade;
}

const GuidePalette& GuidePalette::shared() {
    // A function-local static: made once, safely from any thread.
    static const GuidePalette palette{
        {GuideColor::Base::primary, 0.32},        {GuideColor::Base::primary, 0.2},
        {GuideColor::Base::primary, 0.48},        {GuideColor::Base::accent, 1},
        {GuideColor::Base::controlBackground, 1},
    };
    return palette;
}

}  // namespace tolvane
