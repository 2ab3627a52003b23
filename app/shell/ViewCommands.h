#pragma once
// The View menu's zoom items and device-frame switch. The zoom items act on
// the mirror their window shows (its MirrorZoom), else on its canvas of
// several devices; "Show Device Frame" is the model's setting.
//
//   auto* commands = new ViewCommands(
//       {model->showDeviceFrame(), [model](bool on) { model->setShowDeviceFrame(on); }}, window);
//   commands->addItems(viewMenu);
//   ViewCommands::zoomedIn(0.6);  // 0.67
#include <QtCore/QObject>
#include <array>
#include <functional>
#include <memory>

#include "appmodel/ModelProperty.h"
#include "common/MainQueueBridge.h"
#include "mirror/MirrorZoom.h"

class QAction;
class QMenu;

namespace tolvane {

class DeviceCanvas;

class ViewCommands : public QObject {
    Q_OBJECT
  public:
    // The mirror's scale steps, ascending; 1 is actual size.
    static constexpr std::array<double, 9> mirrorZoomSteps = MirrorZoom::steps;
    // The next step above (below) the current scale, a step within 0.001 of
    // it counting as reached; past the last step, the last one.
    static double zoomedIn(double current);
    static double zoomedOut(double current);

    // The "Show Device Frame" setting, and its change.
    struct DeviceFrameSetting {
        const ModelProperty<bool>& shown;
        std::function<void(bool)> set;
    };

    explicit ViewCommands(DeviceFrameSetting deviceFrame, QObject* parent = nullptr);
    ~ViewCommands() override;

    // Adds the group (separators around it) to the View menu.
    void addItems(QMenu* view);

    QAction* zoomIn() const { return zoomIn_; }
    QAction* zoomOut() const { return zoomOut_; }
    QAction* actualSize() const { return actualSize_; }
    QAction* zoomToFit() const { return zoomToFit_; }
    QAction* showDeviceFrame() const { return showDeviceFrame_; }

    // Works out the enabled states and the switch from the focused values
    // and the setting (done on every change they tell of, and before the
    // menu shows).
    void refresh();

  private:
    void zoom(bool in);
    void watchFocused(const std::shared_ptr<MirrorZoom>& zoom, const std::shared_ptr<DeviceCanvas>& canvas);

    DeviceFrameSetting deviceFrame_;
    QAction* zoomIn_ = nullptr;
    QAction* zoomOut_ = nullptr;
    QAction* actualSize_ = nullptr;
    QAction* zoomToFit_ = nullptr;
    QAction* showDeviceFrame_ = nullptr;
    std::weak_ptr<MirrorZoom> watchedZoom_;
    std::weak_ptr<DeviceCanvas> watchedCanvas_;
    ModelWatch watch_{this};
    ModelWatch focusedWatch_{this};
};

}  // namespace tolvane
