#pragma once
// The rotation control of the control bar: a click turns the device a
// quarter turn (to the left; a foldable simulator to the right), its menu
// offers the engine's orientations with the current one checked.
//
//   row->addWidget(new RotateMenu(session));
#include <QtWidgets/QToolButton>
#include <memory>

#include "common/MainQueueBridge.h"

namespace tolvane {

class DeviceSession;

class RotateMenu : public QToolButton {
    Q_OBJECT
  public:
    explicit RotateMenu(std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);
    // A simulator with a fold posture turns the other way.
    bool turnsRight() const;

  private:
    void refresh();

    std::shared_ptr<DeviceSession> session_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
