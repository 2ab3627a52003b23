#pragma once
// The device inspector's "Version" row for a simulator: whether it is slim
// or full (or that the app is still checking), with an info button that
// opens the popover explaining the kind and offering the switch. The kind
// follows the app model: a booted simulator by the slim state read from
// it, any other by what its next start will be.
//
//   form->addRow(new SimulatorVersionRow(model, *record.simulator));
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>

#include "common/MainQueueBridge.h"
#include "devices/SimulatorTypes.h"
#include "sidebar/SlimSimulatorChoice.h"

class QLabel;
class QToolButton;

namespace tolvane {

class AppModel;
class SlimSimulatorPopover;

class SimulatorVersionRow : public QWidget {
    Q_OBJECT
  public:
    SimulatorVersionRow(std::shared_ptr<AppModel> model, SimulatorInfo simulator, QWidget* parent = nullptr);
    ~SimulatorVersionRow() override;

    // The simulator as the registry's list has it now (the one given while
    // the list doesn't hold it).
    const SimulatorInfo& simulator() const { return simulator_; }
    SlimSimulatorChoice::Kind kind() const { return kind_; }

    QLabel* label() const { return label_; }
    QLabel* kindText() const { return kindText_; }
    QToolButton* infoButton() const { return info_; }
    // Open while showsInfo is on.
    bool showsInfo() const { return showsInfo_; }
    void setShowsInfo(bool shows);
    SlimSimulatorPopover* popover() const;

  Q_SIGNALS:
    void showsInfoChanged(bool shows);

  private:
    void refresh();

    std::shared_ptr<AppModel> model_;
    SimulatorInfo simulator_;
    SlimSimulatorChoice::Kind kind_ = SlimSimulatorChoice::Kind::checking;
    bool showsInfo_ = false;
    QLabel* label_ = nullptr;
    QLabel* kindText_ = nullptr;
    QToolButton* info_ = nullptr;
    QPointer<QWidget> popup_;
    QPointer<SlimSimulatorPopover> popover_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
