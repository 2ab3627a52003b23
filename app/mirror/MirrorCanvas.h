#pragma once
// A device window's mirror: the session's device screen view in its scroll
// view, fitted or at the window's zoom, drawn with or without the device
// frame as the app's setting says, and clear of the edges the window's own
// controls cover. It offers the session and the zoom to the menus.
//
//   auto* mirror = new MirrorCanvas(model->showDeviceFrame(), session, zoom);  // the window owns `zoom`
//   mirror->setControlInsets(QMargins(0, 0, 0, 56));
#include <QtCore/QMargins>
#include <QtWidgets/QWidget>
#include <memory>

#include "appmodel/ModelProperty.h"
#include "common/FocusedValues.h"
#include "common/MainQueueBridge.h"

namespace tolvane {

class DeviceScreenView;
class DeviceSession;
class MirrorScrollView;
class MirrorZoom;

class MirrorCanvas : public QWidget, public FocusedValuePublisher {
    Q_OBJECT
  public:
    // Without a zoom the device is always fitted.
    MirrorCanvas(const ModelProperty<bool>& showDeviceFrame, std::shared_ptr<DeviceSession> session,
                 std::shared_ptr<MirrorZoom> zoom, QWidget* parent = nullptr);

    DeviceScreenView* screenView() const { return view_; }
    MirrorScrollView* scrollView() const { return scroll_; }
    const std::shared_ptr<MirrorZoom>& zoom() const { return zoom_; }
    // The space along each edge that the window's controls cover.
    void setControlInsets(QMargins insets);
    QMargins controlInsets() const { return insets_; }

    void publishFocusedValues(FocusedValues& values) const override;

  private:
    void refresh();

    const ModelProperty<bool>& showDeviceFrame_;
    std::shared_ptr<DeviceSession> session_;
    std::shared_ptr<MirrorZoom> zoom_;
    DeviceScreenView* view_;
    MirrorScrollView* scroll_;
    QMargins insets_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
