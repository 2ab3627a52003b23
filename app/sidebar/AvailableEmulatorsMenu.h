#pragma once
// "Available Emulators": the Android virtual devices of this computer by
// name, each started for the user when chosen; while the emulator program
// is missing only the running ones can be chosen.
//
//   menu->addMenu(new AvailableEmulatorsMenu(model, menu));
#include <QtWidgets/QMenu>
#include <memory>

namespace tolvane {

class AppModel;

class AvailableEmulatorsMenu : public QMenu {
    Q_OBJECT
  public:
    explicit AvailableEmulatorsMenu(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // Its items afresh from the registry's Android list (done before it opens).
    void rebuild();
    static void fill(QMenu* menu, const std::shared_ptr<AppModel>& model);

  private:
    std::shared_ptr<AppModel> model_;
};

}  // namespace tolvane
