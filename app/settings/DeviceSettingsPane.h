#pragma once
// The content of the device inspector's Settings tab: for the device the
// app has selected, the settings form while its session streams, else a
// one-line placeholder (connecting, start it, mirror it), or nothing when
// no listed device is selected. It follows the selection, the session and
// the session's phase; a form that goes away takes its model with it.
//
//   auto* pane = new DeviceSettingsPane(model, parent);
#include <QtWidgets/QWidget>
#include <memory>
#include <string>

#include "common/MainQueueBridge.h"
#include "common/SessionWatch.h"

class QLabel;
class QStackedLayout;

namespace tolvane {

class AppModel;
class DeviceSession;
class DeviceSettingsForm;

// A symbol over a message, centred in the space it is given, read by
// assistive technology as one element.
class DeviceSettingsPlaceholder : public QWidget {
    Q_OBJECT
  public:
    DeviceSettingsPlaceholder(const std::string& symbol, QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QString message() const;

  private:
    QLabel* message_;
};

class DeviceSettingsPane : public QWidget {
    Q_OBJECT
  public:
    DeviceSettingsPane(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The form on show, else none.
    DeviceSettingsForm* form() const { return form_; }
    // The placeholder's message on show, else empty.
    QString placeholderText() const;
    bool showsNothing() const;

  private:
    void refresh();

    std::shared_ptr<AppModel> model_;
    QStackedLayout* pages_;
    QWidget* empty_;
    DeviceSettingsPlaceholder* placeholder_;
    DeviceSettingsForm* form_ = nullptr;
    ModelWatch watch_{this};
    SessionWatch sessionWatch_{this};
};

}  // namespace tolvane
