#pragma once
// "New Simulator": the simulators that exist but are off the device list,
// each started when chosen, and the device types of every installed
// runtime by family, each created and started when chosen. The menu is the
// first item of the add menu and of the simulators' context menus.
//
//   menu->addMenu(new NewSimulatorMenu(model, menu));
//   NewSimulatorMenu::fill(contextMenu, model);   // its items into another menu
#include <QtWidgets/QMenu>
#include <memory>
#include <string>

namespace tolvane {

class AppModel;
struct SimulatorDeviceType;

class NewSimulatorMenu : public QMenu {
    Q_OBJECT
  public:
    explicit NewSimulatorMenu(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // Its items afresh from what the registry knows now (done before it opens).
    void rebuild();
    // Puts the items into `menu` as they are now.
    static void fill(QMenu* menu, const std::shared_ptr<AppModel>& model);

    // What choosing an item does, each a job of its own that outlives the
    // menu; a failure shows in the device list's simulator alert.
    // Starts a simulator that exists, for the user.
    static void startSimulator(const std::shared_ptr<AppModel>& model, const std::string& udid);
    // Creates a simulator of the type, named like it, on the newest runtime
    // installed for it, and starts it.
    static void createSimulator(const std::shared_ptr<AppModel>& model, const SimulatorDeviceType& type);

  private:
    std::shared_ptr<AppModel> model_;
};

}  // namespace tolvane
