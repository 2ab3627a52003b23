#pragma once
// What the popover over the control bar says when a device action failed
// (or, as a notice, had nothing to act on): an icon, the title, the
// message, and "Restart Simulator" when restarting is the remedy.
//
//   auto* view = new ActionWarningView(warning, restart, popup);
#include <QtWidgets/QWidget>
#include <functional>

#include "appmodel/DeviceSession.h"

class QLabel;
class QPushButton;

namespace tolvane {

class ActionWarningView : public QWidget {
    Q_OBJECT
  public:
    // `restart` is given only for a warning that offers a simulator restart.
    ActionWarningView(const DeviceSession::ActionWarning& warning, std::function<void()> restart,
                      QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    // None without a restart.
    QPushButton* restartButton() const { return restart_; }

  private:
    QLabel* title_;
    QLabel* message_;
    QPushButton* restart_ = nullptr;
};

}  // namespace tolvane
