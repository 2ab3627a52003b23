#pragma once
// The app's own icon, a drawing of ours: a device screen on a tile, drawn
// at any size (the About window shows it at 148 × 148).
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <string_view>

namespace tolvane::AppIcon {

// The SVG text, on a 148 × 148 canvas.
std::string_view svg();
// Drawn at side × side device-independent pixels.
QPixmap pixmap(int side, double devicePixelRatio = 1.0);
QIcon icon();

}  // namespace tolvane::AppIcon
