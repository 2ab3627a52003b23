#pragma once
// The device screen view: the live picture of one device's mirror surface,
// fitted to the view or at the zoom's scale. It paints what the surface's
// display layer shows now, straight from the layer's buffer, and asks for
// at most one repaint at a time however fast frames come. It publishes its
// session and zoom to the window's menus.
//
//   auto* view = new DeviceScreenView(model, session, std::make_shared<MirrorZoom>());
#include <QtWidgets/QWidget>
#include <atomic>
#include <memory>

#include "common/FocusedValues.h"
#include "common/MainQueueBridge.h"
#include "foundation/Signal.h"
#include "mirror/ScreenFit.h"

namespace tolvane {

class AppModel;
class DeviceSession;
class DisplayLayer;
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
    void resizeEvent(QResizeEvent* event) override;

  private:
    ScreenFit fit() const;
    // Tells the zoom the scale that fits the view now, and repaints.
    void relayout();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<DeviceSession> session_;
    std::shared_ptr<MirrorZoom> zoom_;
    // The layer the engine draws the picture into; none for an engine
    // without a surface.
    std::shared_ptr<DisplayLayer> layer_;
    // Set by the first frame after a paint, cleared when the paint begins:
    // frames that come meanwhile ask for nothing more.
    std::shared_ptr<std::atomic<bool>> repaintAsked_ = std::make_shared<std::atomic<bool>>(false);
    Connection layerWatch_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
