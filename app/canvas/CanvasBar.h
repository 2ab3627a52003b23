#pragma once
// The canvas's own bar at the bottom of the canvas screen, in the look of
// the device control bar beside it: one glass group holding the "+" menu
// that adds devices to the canvas.
//
//   auto* bar = new CanvasBar(model, this);
#include <QtWidgets/QWidget>
#include <memory>

namespace tolvane {

class AddToCanvasMenu;
class AppModel;

class CanvasBar : public QWidget {
    Q_OBJECT
  public:
    explicit CanvasBar(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    AddToCanvasMenu* addMenu() const { return add_; }

  private:
    AddToCanvasMenu* add_;
};

}  // namespace tolvane
