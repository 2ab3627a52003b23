#pragma once
// A drag that moves the mirror rather than touching the device: on a
// canvas the view's tile moves, and in a scroll view too small for it the
// view pans, with the closed hand while it does. The pointer input starts
// one for a Ctrl-press, or a press off the screen, where the mirror can
// move; the moves and the release that follow are the drag's.
//
//   MirrorDrag drag(view);
//   if (drag.canPan()) drag.begin(event);      // the press
//   if (drag.move(event)) return;              // each move
//   if (drag.finish()) return;                 // the release
#include <QtCore/QPoint>
#include <optional>

class QMouseEvent;

namespace tolvane {

class DeviceScreenView;

class MirrorDrag {
  public:
    explicit MirrorDrag(DeviceScreenView& view);

    // Whether a drag can move the mirror: it stands in a canvas tile, or in
    // a scroll view that shows only part of it.
    bool canPan() const;
    // Starts the drag at a press, where canPan says it can.
    void begin(QMouseEvent* event);
    // A move of the pointer while pressed; true when the drag took it.
    bool move(QMouseEvent* event);
    // The release; true when it ended a drag.
    bool finish();

  private:
    DeviceScreenView& view_;
    // The current drag moves the canvas tile.
    bool movingTile_ = false;
    // Where a pan of the scroll view started: the pointer on the display
    // and the scroll bars' values.
    struct PanAnchor {
        QPoint mouse;
        QPoint origin;
    };
    std::optional<PanAnchor> panAnchor_;
};

}  // namespace tolvane
