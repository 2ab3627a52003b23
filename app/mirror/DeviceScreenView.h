#pragma once
// The device screen view: the live picture of one device's mirror surface,
// painted as frames arrive, fitted to the view or at the zoom's scale. It
// publishes its session and zoom to the window's menus.
//
//   auto* view = new DeviceScreenView(model, session, std::make_shared<MirrorZoom>());
#include <QtWidgets/QWidget>
#include <memory>

#include "common/FocusedValues.h"
#include "common/MainQueueBridge.h"

namespace tolvane {

class AppModel;
class DeviceSession;
class MirrorZoom;

class DeviceScreenView : public QWidget, public FocusedValuePublisher {
    Q_OBJECT
  public:
    DeviceScreenView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                     std::shared_ptr<MirrorZoom> zoom, QWidget* parent = nullptr);
    ~DeviceScreenView() override;

    const std::shared_ptr<DeviceSession>& session() const { return session_; }
    const std::shared_ptr<MirrorZoom>& zoom() const { return zoom_; }

    void publishFocusedValues(FocusedValues& values) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::shared_ptr<AppModel> model_;
    std::shared_ptr<DeviceSession> session_;
    std::shared_ptr<MirrorZoom> zoom_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
