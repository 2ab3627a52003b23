#pragma once
// "Available Emulators": the Android virtual devices of this computer by
// name, each started for the user when chosen; while the emulator program
// is missing only the running ones can be chosen.
//
//   menu->addMenu(
//       new AvailableEmulatorsMenu(model->registry(), shareService(model, &AppModel::deviceJobs), menu));
#include <QtWidgets/QMenu>
#include <memory>

namespace tolvane {

class DeviceJobsService;
class DeviceRegistry;

class AvailableEmulatorsMenu : public QMenu {
    Q_OBJECT
  public:
    AvailableEmulatorsMenu(std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<DeviceJobsService> jobs,
                           QWidget* parent = nullptr);

    // Its items afresh from the registry's Android list (done before it opens).
    void rebuild();
    static void fill(QMenu* menu, const DeviceRegistry& registry,
                     const std::shared_ptr<DeviceJobsService>& jobs);

  private:
    std::shared_ptr<DeviceRegistry> registry_;
    std::shared_ptr<DeviceJobsService> jobs_;
};

}  // namespace tolvane
