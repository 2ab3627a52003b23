#pragma once
// The canvas bar's "+" button and its menu of the devices not yet on the
// canvas: those in use now under "Active Devices", the others in a submenu
// per kind; or only "Every device is on the canvas". Choosing one puts it
// on the canvas shown now, selects it and brings its tile into view. The
// items are made afresh each time the menu opens, so a device added
// meanwhile is gone from it.
//
//   group->add(new AddToCanvasMenu(model));
#include <QtCore/QPointer>
#include <memory>

#include "detail/BarButton.h"

class QMenu;

namespace tolvane {

class AppModel;

class AddToCanvasMenu : public BarButton {
    Q_OBJECT
  public:
    explicit AddToCanvasMenu(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~AddToCanvasMenu() override;

    // The menu, its items made afresh for the registry and canvas as they are now.
    QMenu* menu();

  private:
    void popUp();

    std::shared_ptr<AppModel> model_;
    QPointer<QMenu> menu_;
};

}  // namespace tolvane
