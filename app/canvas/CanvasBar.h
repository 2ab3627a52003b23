#pragma once
// The canvas's own bar at the bottom of the canvas screen, in the look of
// the device control bar beside it: one glass group holding the "+" menu
// that adds devices to the canvas.
//
//   auto* bar = new CanvasBar(model->canvas(), model->registry(), addToCanvas, this);
#include <QtWidgets/QWidget>
#include <memory>

#include "canvas/AddToCanvasMenu.h"

namespace tolvane {

class CanvasBar : public QWidget {
    Q_OBJECT
  public:
    // What the "+" menu is made with (AddToCanvasMenu).
    CanvasBar(const ModelProperty<std::shared_ptr<DeviceCanvas>>& canvas,
              std::shared_ptr<DeviceRegistry> registry, AddToCanvasMenu::AddToCanvas addToCanvas,
              QWidget* parent = nullptr);

    AddToCanvasMenu* addMenu() const { return add_; }

  private:
    AddToCanvasMenu* add_;
};

}  // namespace tolvane
