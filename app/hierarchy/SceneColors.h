#pragma once
// The system colours the layered scene draws with, in the desktop's light
// or dark variant where they have one.
#include <QtGui/QColor>

namespace tolvane::SceneColors {

// The accent of selected and hovered planes: the system blue, taken once
// per process.
QColor accent();
QColor purple();  // outlines of views whose layout is ambiguous
QColor orange();  // constraint lines
QColor pink();    // the highlighted constraint line
// The outline of unselected planes: white at 0.32 on a dark desktop, black
// at 0.28 on a light one; read anew each time.
QColor wireframe();
// The scene's background: white level 0.13 dark, 0.9 light.
QColor background();

}  // namespace tolvane::SceneColors
