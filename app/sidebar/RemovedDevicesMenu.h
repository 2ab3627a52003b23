#pragma once
// "Removed Devices": the devices the user took off the device list, each
// put back when chosen; present ones as they are now, absent ones as they
// were when removed. Shown, after a separator, only while there are any.
//
//   RemovedDevicesMenu::addTo(menu, model->registry(), shareService(model, &AppModel::removal));
#include <QtWidgets/QMenu>
#include <memory>

namespace tolvane {

class DeviceRegistry;
class DeviceRemovalService;

class RemovedDevicesMenu : public QMenu {
    Q_OBJECT
  public:
    RemovedDevicesMenu(std::shared_ptr<DeviceRegistry> registry,
                       std::shared_ptr<DeviceRemovalService> removal, QWidget* parent = nullptr);

    // A separator and the submenu at the end of `menu` while the registry
    // has removed devices; nothing otherwise. The submenu, or none.
    static RemovedDevicesMenu* addTo(QMenu* menu, const std::shared_ptr<DeviceRegistry>& registry,
                                     const std::shared_ptr<DeviceRemovalService>& removal);

    // Its items afresh from the registry (done before it opens).
    void rebuild();
    static void fill(QMenu* menu, const DeviceRegistry& registry,
                     const std::shared_ptr<DeviceRemovalService>& removal);

  private:
    std::shared_ptr<DeviceRegistry> registry_;
    std::shared_ptr<DeviceRemovalService> removal_;
};

}  // namespace tolvane
