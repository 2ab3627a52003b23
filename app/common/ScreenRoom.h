#pragma once
// What of a screen's available area a window may take, its title bar and
// borders round it, for the windows and sheets that must fit the screen
// whole.
#include <QtCore/QMargins>
#include <QtCore/QRect>

class QWidget;

namespace tolvane::ScreenRoom {

// The title bar and borders the desktop drew round `window`: none before it
// is framed, or under no window manager.
QMargins frameOf(const QWidget* window);

// What of `area` the inside of `window` may take with `frame` round it.
// Where the screen's pixels aren't a whole number of points (a large text
// size scales the app by 1.5), the area and each side of the frame are
// rounded to whole points, the area up and a side down by as much as half a
// point each: a point is kept off every edge, so that the frame the desktop
// draws stays on the screen in its pixels.
QRect inside(const QRect& area, const QMargins& frame, const QWidget* window);

}  // namespace tolvane::ScreenRoom
