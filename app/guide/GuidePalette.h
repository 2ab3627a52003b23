#pragma once
// The shared colours of the connection guide's drawings: shades of the
// desktop's text colour, its accent and its control background. Each is
// made once and read from the palette in use whenever it is drawn, so the
// drawings follow a light or dark desktop without asking which it is.
//
//   painter.setPen(QPen(GuidePalette::shared().ink.color(), 3));
#include <QtGui/QColor>
#include <QtGui/QPalette>

namespace tolvane {

struct GuideColor {
    enum class Base { primary, accent, controlBackground };
    Base base = Base::primary;
    double opacity = 1;
    QColor color() const;
    QColor color(const QPalette& palette) const;
};

struct GuidePalette {
    GuideColor ink;               // outlines, side buttons, laptop base, stand foot, plug housing
    GuideColor faintInk;          // stand neck, grille dots, idle track
    GuideColor strongInk;         // status light, plug tip
    GuideColor accent;            // lit screen, phone glyph
    GuideColor screenBackground;  // the phone's screen behind its content

    static const GuidePalette& shared();
};

}  // namespace tolvane
