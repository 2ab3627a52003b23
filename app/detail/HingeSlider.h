#pragma once
// A glass capsule with a slider that sets a foldable simulator's hinge
// anywhere between closed (0°) and open flat (180°), and the angle it
// shows. A big jump swings the hinge there; small moves follow the drag.
//
//   auto* slider = new HingeSlider(session, [=](bool dragging) { ... });
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/MainQueueBridge.h"
#include "simulator/SimulatorPose.h"

class QLabel;
class QSlider;

namespace tolvane {

class DeviceSession;

class HingeSlider : public QWidget {
    Q_OBJECT
  public:
    HingeSlider(std::shared_ptr<DeviceSession> session, std::function<void(bool dragging)> onEditingChanged,
                QWidget* parent = nullptr);

    // The request a slider value asks for, given the hinge's angle now; none
    // when it asks for nothing (not finite, or the angle already).
    static std::optional<HingePosition> request(double value, std::optional<double> current);
    // The slider moved to `value` degrees.
    void write(double value);
    QSlider* slider() const { return slider_; }
    QLabel* angleLabel() const { return angle_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();

    std::shared_ptr<DeviceSession> session_;
    QSlider* slider_;
    QLabel* angle_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
