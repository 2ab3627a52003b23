#pragma once
// The canvas bar's "+" button and its menu of the devices not yet on the
// canvas: those in use now under "Active Devices", the others in a submenu
// per kind; or only "Every device is on the canvas". Choosing one puts it
// on the canvas shown now, selects it and brings its tile into view. The
// items are made afresh each time the menu opens, so a device added
// meanwhile is gone from it.
//
//   group->add(new AddToCanvasMenu(model->canvas(), model->registry(), addToCanvas));
#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <string>

#include "appmodel/ModelProperty.h"
#include "detail/BarButton.h"

class QMenu;

namespace tolvane {

class DeviceCanvas;
class DeviceRegistry;

class AddToCanvasMenu : public BarButton {
    Q_OBJECT
  public:
    // Puts the device on the canvas shown when it is chosen, selects it and
    // brings its tile into view (AppModel::addToCanvas).
    using AddToCanvas = std::function<void(const std::string& udid)>;

    // The menu leaves out the devices on `canvas`, the one shown now.
    AddToCanvasMenu(const ModelProperty<std::shared_ptr<DeviceCanvas>>& canvas,
                    std::shared_ptr<DeviceRegistry> registry, AddToCanvas addToCanvas,
                    QWidget* parent = nullptr);
    ~AddToCanvasMenu() override;

    // The menu, its items made afresh for the registry and canvas as they are now.
    QMenu* menu();

  private:
    void popUp();

    const ModelProperty<std::shared_ptr<DeviceCanvas>>& canvas_;
    std::shared_ptr<DeviceRegistry> registry_;
    AddToCanvas addToCanvas_;
    QPointer<QMenu> menu_;
};

}  // namespace tolvane
