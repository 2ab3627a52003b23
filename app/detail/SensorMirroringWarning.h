#pragma once
// The card that tells the user an app on a mirrored iPhone or iPad wants
// the camera or the microphone, which record black video and silence while
// the device is mirrored: the sensor's symbol, the explanation, and "Stop
// Mirroring" and "Dismiss".
//
//   auto* card = new SensorMirroringWarning(warning, [=] { stop(); }, [=] { dismiss(); }, this);
#include <QtWidgets/QWidget>
#include <functional>
#include <string>

#include "appmodel/DeviceSession.h"

class QPushButton;

namespace tolvane {

class SensorMirroringWarning : public QWidget {
    Q_OBJECT
  public:
    SensorMirroringWarning(DeviceSession::SensorWarning warning, std::function<void()> stopMirroring,
                           std::function<void()> dismiss, QWidget* parent = nullptr);

    const DeviceSession::SensorWarning& warning() const { return warning_; }
    // "mic.fill" for an app that uses the microphone (with or without the
    // camera), else "camera.fill".
    static std::string symbolFor(SensorUsage usage);
    const std::string& symbol() const { return symbol_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* dismissButton() const { return dismiss_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    DeviceSession::SensorWarning warning_;
    std::string symbol_;
    QPushButton* stop_;
    QPushButton* dismiss_;
};

}  // namespace tolvane
