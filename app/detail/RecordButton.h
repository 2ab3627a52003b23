#pragma once
// Starts and stops the screen recording of the mirrored device; while the
// device records it shows a red stop symbol and the time since the
// recording began (0:07, 12:30), by the model's clock.
//
//   captureGroup->add(new RecordButton(shareService(model, &AppModel::media), model->clock(), session));
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/MainQueueBridge.h"

namespace tolvane {

class Clock;
class DeviceSession;
class ScreenMediaService;

class RecordButton : public QAbstractButton {
    Q_OBJECT
  public:
    RecordButton(std::shared_ptr<ScreenMediaService> media, std::shared_ptr<Clock> clock,
                 std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);

    bool recording() const;
    // The time shown, "m:ss"; empty while not recording.
    QString elapsedText() const;
    // Whole seconds since `started` as minutes and seconds, never below 0:00.
    static std::string elapsed(std::chrono::system_clock::time_point started, std::chrono::system_clock::time_point now);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void refresh();

    std::shared_ptr<ScreenMediaService> media_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<DeviceSession> session_;
    QTimer tick_;
    bool hovered_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
