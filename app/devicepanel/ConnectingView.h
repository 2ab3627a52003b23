#pragma once
// What a device's area shows while a device without an issue connects: a
// spinner, "Connecting to " and its name, and the hint that offers a
// reconnect once it takes long. It titles its window with the device.
//
//   auto* view = new ConnectingView([model](const std::string& udid) { model->reconnect(udid); }, record);
#include <QtWidgets/QWidget>
#include <functional>
#include <string>

#include "devices/DeviceRecord.h"

class QLabel;

namespace tolvane {

class SlowConnectingHint;

class ConnectingView : public QWidget {
    Q_OBJECT
  public:
    // The hint's "Reconnect" calls `reconnect` with the device's UDID.
    ConnectingView(std::function<void(const std::string& udid)> reconnect, DeviceRecord device,
                   QWidget* parent = nullptr);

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

    std::function<void(const std::string& udid)> reconnect_;
    DeviceRecord device_;
    QLabel* message_ = nullptr;
    SlowConnectingHint* hint_ = nullptr;
};

}  // namespace tolvane
