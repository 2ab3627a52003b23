#include "hierarchy/SceneColors.h"

#include "common/Theme.h"

namespace tolvane::SceneColors {

QColor accent() {
    static const QColor blue = Theme::isDark() ? QColor(10, 132, 255) : QColor(0, 122, 255);
    return blue;
}

QColor purple() {
    return Theme::color(Theme::Color::purple);
}

QColor orange() {
    return Theme::color(Theme::Color::orange);
}

QColor pink() {
    return Theme::isDark() ? QColor(255, 55, 95) : QColor(255, 45, 85);
}

QColor wireframe() {
    return Theme::isDark() ? QColor::fromRgbF(1, 1, 1, 0.32) : QColor::fromRgbF(0, 0, 0, 0.28);
}

QColor background() {
    const double level = Theme::isDark() ? 0.13 : 0.9;
    return QColor::fromRgbF(level, level, level, 1);
}

}  // namespace tolvane::SceneColors
