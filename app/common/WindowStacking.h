#pragma once
// How the desktop stacks the app's windows, and a way to bring one up that
// takes no keyboard (on X11; elsewhere they do nothing).
//
//   if (WindowStacking::below(sheet, window)) WindowStacking::bringUpWithoutKeyboard(sheet);
class QWidget;

namespace tolvane::WindowStacking {

// Whether `window` shows under `over` as the X server stacks their frames;
// false where that can't be told.
bool below(const QWidget* window, const QWidget* over);

// Asks the window manager to bring the window up as an application does:
// for a window that takes no keyboard (its hints say so) the manager
// stacks it on top and leaves the keyboard where it is.
void bringUpWithoutKeyboard(QWidget* window);

}  // namespace tolvane::WindowStacking
