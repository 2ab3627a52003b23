#pragma once
// The scroll view of a device window's mirror: its document is the device
// screen view, as large as the window when the device is fitted and as large
// as the zoomed device needs (at least the window) at a fixed zoom, with
// scroll bars then. A change of zoom keeps the device centred and carries
// the screen from its old size and place to the new one.
//
//   auto* scroll = new MirrorScrollView(new DeviceScreenView(session));
//   scroll->apply(2.0);  // none: fit
#include <QtCore/QMargins>
#include <QtWidgets/QAbstractScrollArea>
#include <optional>

#include "foundation/Geometry.h"

namespace tolvane {

class DeviceScreenView;

class MirrorScrollView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit MirrorScrollView(DeviceScreenView* canvas, QWidget* parent = nullptr);

    DeviceScreenView* canvas() const { return canvas_; }
    // The device fitted (none) or at a fixed zoom.
    void apply(std::optional<double> zoom);
    // The part of the window the mirror may use: the viewport, which leaves
    // out the edges the window's own controls cover.
    Size visibleSize() const;
    bool needsCentring() const { return needsCentring_; }
    // The edges the window's controls cover, left out of the viewport.
    void setControlInsets(QMargins insets);
    // After the device turned: a fixed zoom's document takes the size the
    // device now needs, keeping its middle where it is on the display.
    void refit();
    // The scroll position that keeps the device's middle in place when the
    // document takes this size.
    Point centreKeepingOrigin(Size document) const;

  protected:
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    // Brings the document to the size the zoom needs, then centres the
    // device when a zoom change asked for it.
    void tile();
    Size documentSize() const;
    void resizeDocument(Size size);
    void centreIfNeeded();
    void placeCanvas();

    DeviceScreenView* canvas_;
    bool needsCentring_ = false;
    // The visible size the last tiling saw.
    std::optional<Size> shownSize_;
};

}  // namespace tolvane
