#pragma once
// One line over the main window's detail while the device the user had
// selected is gone from the list: "<name> disconnected. Reconnect it to
// continue.", with a button that puts it away. It shows and hides with the
// app model's departed selection; selecting a device or the device coming
// back puts it away too.
//
//   auto* notice = new DepartedDeviceNotice(model, this);
#include <QtWidgets/QFrame>
#include <memory>

#include "common/MainQueueBridge.h"

class QToolButton;

namespace tolvane {

class AppModel;
class OutsideTextLabel;

class DepartedDeviceNotice : public QFrame {
    Q_OBJECT
  public:
    explicit DepartedDeviceNotice(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The line it shows now; empty while hidden.
    QString text() const;

  private:
    void refresh();

    std::shared_ptr<AppModel> model_;
    OutsideTextLabel* line_;
    QToolButton* dismiss_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
