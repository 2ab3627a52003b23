#pragma once
// The popover behind the slim-or-full row's info button: what kind of
// simulator this is, what a slim one has off, and one button that switches
// the simulator to the other kind, restarting it when it is booted. The
// switch closes the popover first; the restart runs on as the model's job
// and a failure shows in the model's simulator error, titled by the button.
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "common/MainQueueBridge.h"
#include "devices/SimulatorTypes.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvane {

class AppModel;

class SlimSimulatorPopover : public QWidget {
    Q_OBJECT
  public:
    // The simulator the popover is about. `slim`: it is slim (booted) or
    // starts slim (not booted); `running`: it is booted.
    struct Shown {
        SimulatorInfo simulator;
        bool slim = false;
        bool running = false;
    };

    // `done` closes the popover.
    SlimSimulatorPopover(std::shared_ptr<AppModel> model, Shown shown, std::function<void()> done,
                         QWidget* parent = nullptr);

    QLabel* title() const { return title_; }
    QLabel* explanation() const { return explanation_; }
    // The "• " lines under "Off", in order.
    QStringList categoryLines() const;
    QLabel* offHeading() const { return offHeading_; }
    QLabel* note() const { return note_; }
    // Only for a full simulator that can't start slim.
    QLabel* reason() const { return reason_; }
    // Only where the switch is offered.
    QPushButton* switchButton() const { return switch_; }
    QLabel* footer() const { return footer_; }

  private:
    void fillCategories();
    void switchKind();

    std::shared_ptr<AppModel> model_;
    SimulatorInfo simulator_;
    bool slim_;
    bool running_;
    std::function<void()> done_;
    QLabel* title_ = nullptr;
    QLabel* explanation_ = nullptr;
    QWidget* categories_ = nullptr;
    QVBoxLayout* categoryColumn_ = nullptr;
    QLabel* offHeading_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* reason_ = nullptr;
    QPushButton* switch_ = nullptr;
    QLabel* footer_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
