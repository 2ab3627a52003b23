#pragma once
// One line over the main window's detail while the device the user had
// selected is gone from the list: "<name> disconnected. Reconnect it to
// continue.", with a button that puts it away. It shows and hides with the
// app model's departed selection; selecting a device or the device coming
// back puts it away too.
//
//   auto* notice = new DepartedDeviceNotice(model->departedSelection(),
//                                           [model] { model->dismissDepartedSelection(); }, this);
#include <QtWidgets/QFrame>
#include <functional>
#include <optional>

#include "appmodel/DepartedDevice.h"
#include "appmodel/ModelProperty.h"
#include "common/MainQueueBridge.h"

class QToolButton;

namespace tolvane {

class OutsideTextLabel;

class DepartedDeviceNotice : public QFrame {
    Q_OBJECT
  public:
    using Departed = ModelProperty<std::optional<DepartedDevice>>;
    // The departed selection outlives the notice; `dismiss` puts it away.
    DepartedDeviceNotice(const Departed& departed, std::function<void()> dismiss, QWidget* parent = nullptr);

    // The line it shows now; empty while hidden.
    QString text() const;

  private:
    void refresh();

    const Departed& departed_;
    OutsideTextLabel* line_;
    QToolButton* dismiss_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
