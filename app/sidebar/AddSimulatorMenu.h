#pragma once
// The device list's plus button and its menu, the one place devices are
// added from: "New Simulator", "Available Emulators", "New Emulator…",
// "Pair Apple TV…", "Removed Devices" while there are any, and "New
// Canvas". The items are made afresh each time the menu opens; the sheets
// they open show over the button's window.
//
//   toolbar->addWidget(new AddSimulatorMenu(model));
#include <memory>

#include "common/InstantMenuButton.h"

class QMenu;

namespace tolvane {

class AppModel;

class AddSimulatorMenu : public InstantMenuButton {
    Q_OBJECT
  public:
    explicit AddSimulatorMenu(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    QMenu* itemsMenu() const { return menu_; }
    // Its items afresh for the model as it is now (done before it opens).
    void rebuild();
    // Puts the add menu's items into `menu`; the sheets open over `window`.
    static void fill(QMenu* menu, const std::shared_ptr<AppModel>& model, QWidget* window);

  private:
    std::shared_ptr<AppModel> model_;
    QMenu* menu_;
};

}  // namespace tolvane
