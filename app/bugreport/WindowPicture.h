#pragma once
// The picture of a window that a bug report starts with: the window's own
// drawing of its views (what it shows inside its frame), not a capture of
// the screen, so nothing of other windows or of the desktop gets in.
//
//   auto picture = captureWindowImage(window());  // none for no window
#include <QtGui/QImage>
#include <optional>

class QWidget;

namespace tolvane {

// On the main thread. None when there is no window or it draws nothing
// (a window too small to show anything: under 2 pixels either way).
std::optional<QImage> captureWindowImage(QWidget* window);

}  // namespace tolvane
