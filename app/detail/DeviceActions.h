#pragma once
// The buttons that act on one device in its inspector: start a simulator
// or emulator, or shut it down; reconnect it, with its mirror stopped or
// started again from the same button's menu; end a real Apple device's
// pairing (the host asks first and unpairs); and for an Android phone the
// Wi-Fi button. Which buttons show is decided afresh from the device's
// record and the app model's starting, stopping and connecting devices
// whenever either changes. Side by side when they fit, else one above the
// other.
//
//   auto* actions = new DeviceActions(model, record, this);
//   actions->onUnpair = [this](const DeviceRecord& device) { confirmUnpair(device); };
//   actions->setDevice(newerRecord);
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/MainQueueBridge.h"
#include "devices/DeviceRecord.h"

class QBoxLayout;
class QToolButton;

namespace tolvane {

class AppModel;

// Connects an Android phone over Wi-Fi, or ends that link when the phone
// offers it; a failure shows in an alert.
class AndroidWiFiButton : public QPushButton {
    Q_OBJECT
  public:
    AndroidWiFiButton(std::shared_ptr<AppModel> model, DeviceRecord device, QWidget* parent = nullptr);
    void setDevice(DeviceRecord device);
    const DeviceRecord& device() const { return device_; }
    // The last failure's message while its alert shows.
    const std::optional<QString>& failure() const { return failure_; }
    // Whether the phone offers to end its Wi-Fi link, and is on USB now.
    static bool offersUnpair(const DeviceRecord& device);
    static bool onUSB(const DeviceRecord& device);

  private:
    void refresh();
    void act();
    void showFailure(const QString& message, bool unpairing);

    std::shared_ptr<AppModel> model_;
    DeviceRecord device_;
    std::optional<QString> failure_;
    ModelWatch watch_{this};
};

class DeviceActions : public QWidget {
    Q_OBJECT
  public:
    // Which buttons the device gets.
    enum class Kind { shutDownOnly, full, startOnly };
    static Kind kind(const DeviceRecord& device, const std::set<std::string>& starting);

    DeviceActions(std::shared_ptr<AppModel> model, DeviceRecord device, QWidget* parent = nullptr);
    void setDevice(DeviceRecord device);
    // Asked to end a real device's pairing.
    std::function<void(const DeviceRecord&)> onUnpair;

    Kind shownKind() const { return kind_; }
    bool isColumn() const { return column_; }
    QToolButton* mirrorButton() const { return mirror_; }
    QPushButton* trailingButton() const { return trailing_; }
    QPushButton* singleButton() const { return single_; }

    // As narrow as its widest button: two that don't fit side by side
    // stand in a column.
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild();
    void refresh();
    void arrange();

    std::shared_ptr<AppModel> model_;
    DeviceRecord device_;
    Kind kind_ = Kind::startOnly;
    QBoxLayout* layout_ = nullptr;
    QToolButton* mirror_ = nullptr;
    QPushButton* trailing_ = nullptr;
    QPushButton* single_ = nullptr;
    bool column_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
