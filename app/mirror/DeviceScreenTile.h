#pragma once
// What a device screen view needs of the canvas tile that holds it: the
// tile's selection, its move (a press off the screen, or with Ctrl, drags
// the tile rather than touching the device), its menu, and word when the
// device's natural size changed because a rotation settled. A device
// window's screen view has no tile.
#include <QtCore/QPoint>

class QMouseEvent;

namespace tolvane {

class DeviceScreenTile {
  public:
    virtual ~DeviceScreenTile() = default;

    // Makes the tile's device the selected one.
    virtual void select() = 0;
    // A move of the tile by the pointer: its press, each drag and its end.
    virtual void beginMove(const QMouseEvent& event) = 0;
    virtual void continueMove(const QMouseEvent& event) = 0;
    virtual void finishMove() = 0;
    // Shows the tile's context menu at a point of the screen.
    virtual void showMenu(QPoint global) = 0;
    // The screen's natural size changed: a rotation settled.
    virtual void screenSizeChanged() = 0;
};

}  // namespace tolvane
