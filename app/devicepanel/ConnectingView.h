#pragma once
// What a device's area shows while a device without an issue connects: a
// spinner, "Connecting to " and its name, and the hint that offers a
// reconnect once it takes long. It titles its window with the device.
//
//   auto* view = new ConnectingView(model, record);
#include <QtWidgets/QWidget>
#include <memory>

#include "devices/DeviceRecord.h"

class QLabel;

namespace tolvane {

class AppModel;
class SlowConnectingHint;

class ConnectingView : public QWidget {
    Q_OBJECT
  public:
    ConnectingView(std::shared_ptr<AppModel> model, DeviceRecord device, QWidget* parent = nullptr);

    const DeviceRecord& device() const { return device_; }
    // The device as its record reads now (renamed, another device).
    void setDevice(DeviceRecord device);
    QLabel* message() const { return message_; }
    SlowConnectingHint* hint() const { return hint_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void titleWindow();

    std::shared_ptr<AppModel> model_;
    DeviceRecord device_;
    QLabel* message_ = nullptr;
    SlowConnectingHint* hint_ = nullptr;
};

}  // namespace tolvane
