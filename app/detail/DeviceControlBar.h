#pragma once
// The row of device controls at the bottom of a device window: the
// mirror's status chip, the navigation buttons, screenshot and recording,
// rotation, a foldable's fold controls and the menu of further controls,
// in the widest of three variants that fits the width it is given; and the
// popover that says why a device action failed.
//
//   auto* bar = new DeviceControlBar(model, session, this);
#include <QtWidgets/QWidget>
#include <memory>

namespace tolvane {

class AppModel;
class DeviceSession;

class DeviceControlBar : public QWidget {
    Q_OBJECT
  public:
    DeviceControlBar(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                     QWidget* parent = nullptr);
    ~DeviceControlBar() override;

    // The variant shown now: 0 the widest, 2 the narrowest.
    int variant() const { return variant_; }

  private:
    std::shared_ptr<AppModel> model_;
    std::shared_ptr<DeviceSession> session_;
    int variant_ = 0;
};

}  // namespace tolvane
