#pragma once
// What of a screen's available area a window may take, its title bar and
// borders round it, and the one way every window and sheet of the app is
// kept inside it: as it is brought up, and whenever a screen's area
// changes under it (a monitor unplugged or turned to a smaller mode, a
// panel added) or a screen goes.
//
//   ScreenRoom::keepFitted(this);                              // a sheet
//   ScreenRoom::keepFitted(this, [this] { fitToRoom(); });     // one that sizes itself to the room
#include <QtCore/QMargins>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <functional>

class QWidget;

namespace tolvane::ScreenRoom {

// The title bar and borders the desktop drew round `window`: none before it
// is framed, or under no window manager.
QMargins frameOf(const QWidget* window);
// Its own frame once it has one; until then the frame of the window it
// shows over, as the window manager will frame it alike.
QMargins frameOrGuessOf(const QWidget* window);

// What of `area` the inside of `window` may take with `frame` round it.
// Where the screen's pixels aren't a whole number of points (a large text
// size scales the app by 1.5), the area and each side of the frame are
// rounded to whole points, the area up and a side down by as much as half a
// point each: a point is kept off every edge, so that the frame the desktop
// draws stays on the screen in its pixels.
QRect inside(const QRect& area, const QMargins& frame, const QWidget* window);

// The window's least size (its own or its layout's), cut to `room`
// where it grew past it (a large font): the window's least size then.
// Given more room again (the screen grew back), the window asks its own
// least size again, as far as the room allows.
QSize capLeastSize(QWidget* window, QSize room);

// `rect` (the window's inside) moved and cut to lie inside `area` with
// `frame` round it; a least size larger than that is cut to the area (the
// content scrolls or gives up room).
QRect placed(QRect rect, const QRect& area, QWidget* window, const QMargins& frame);

// Moves and cuts the shown window (one not minimised) as far as it must for
// its whole frame to lie inside its screen's available area; a maximised or
// full-screen one is fitted to the screen anew.
void fit(QWidget* window);

// Fits the window from now on: each time it shows, and whenever a screen's
// available area changes or a screen goes. `beforeFitting`, where given,
// runs first each time (a window that lays itself out to the room the
// screen leaves). `Shows::placed`: one whose opener places it as it shows
// (the window manager's windows, by their kept frames) is fitted only as
// the screens change.
enum class Shows { fitted, placed };
void keepFitted(QWidget* window, std::function<void()> beforeFitting = {}, Shows shows = Shows::fitted);

}  // namespace tolvane::ScreenRoom
