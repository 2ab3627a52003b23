#pragma once
// Starts and stops the screen recording of the mirrored device; while the
// app model records the device it shows a red stop symbol and the time
// since the recording began (0:07, 12:30).
//
//   captureGroup->add(new RecordButton(model, session));
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/MainQueueBridge.h"

namespace tolvane {

class AppModel;
class DeviceSession;

class RecordButton : public QAbstractButton {
    Q_OBJECT
  public:
    RecordButton(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);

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

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<DeviceSession> session_;
    QTimer tick_;
    bool hovered_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
