#pragma once
// The content of every window that shows one mirrored device (the main
// window's detail area, a device's own window): the mirror, with the side
// bar on the right and the control bar at the bottom; the progress or
// attention banner in the middle while the mirror connects or is stuck;
// the sensor warning at the top, the device's hand-off banners under it,
// and the screenshot card above the control bar. It titles its window, keeps the window's zoom (fitted is
// kept as 0), offers its session and zoom to the menus, watches a mirrored iPhone or iPad for apps that use
// the camera or microphone, and puts the inspector toggle into the toolbar of a window that has an inspector.
//
//   auto* view = new DeviceDetailView(model, session, openWindow,
//                                     std::make_shared<SceneStorage>(defaults, "main"));
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "common/FocusedValues.h"
#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"
#include "common/PaneToggle.h"
#include "common/TabOrder.h"
#include "detail/ScreenshotSavedBanner.h"
#include "detail/SensorMirroringWarning.h"
#include "engine/EngineStatus.h"

class QAction;

namespace tolvane {

class AppModel;
class AttentionBanner;
class HandoffBanners;
class DeviceControlBar;
class DeviceSession;
class MirrorCanvas;
class MirrorSideBar;
class MirrorZoom;
class ProgressBanner;
class SceneStorage;
class SpringPlacer;

class DeviceDetailView : public QWidget, public FocusedValuePublisher, public TabOrderedParts {
    Q_OBJECT
  public:
    // `storage` is the window's own (none: the zoom isn't kept).
    DeviceDetailView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                     OpenWindowAction openWindow, std::shared_ptr<SceneStorage> storage,
                     QWidget* parent = nullptr);
    ~DeviceDetailView() override;

    const std::shared_ptr<DeviceSession>& session() const { return session_; }
    const std::shared_ptr<MirrorZoom>& zoom() const { return zoom_; }
    MirrorCanvas* mirror() const { return mirror_; }
    MirrorSideBar* sideBar() const { return sideBar_; }
    DeviceControlBar* controlBar() const { return controlBar_; }
    // The banners showing now; null when none.
    ProgressBanner* progressBanner() const;
    AttentionBanner* attentionBanner() const;
    SensorMirroringWarning* sensorWarning() const { return sensorWarning_; }
    ScreenshotSavedBanner* screenshotBanner() const { return screenshotBanner_; }
    // The device's hand-off banners (hidden while it has none).
    HandoffBanners* handoffBanners() const { return handoffBanners_; }
    // The toolbar's inspector toggle; null in a window without an inspector.
    PaneToggle* inspectorToggle() const { return toggle_; }

    // The key of the window's stored zoom: a scale, or 0 for fitted.
    static constexpr const char* zoomKey = "mirrorZoom";
    // Room the mirror leaves for the side bar (right) and the control bar
    // (bottom).
    static constexpr int controlInset = 56;

    void publishFocusedValues(FocusedValues& values) const override;
    // Top to bottom: the banners over the mirror, the mirror and its side
    // bar, the saved screenshot's banner and the control bar at the foot.
    std::vector<QWidget*> tabParts() const override;

    // As narrow as the control bar's narrowest row leaves usable, its
    // buttons whole: a column that holds the view gives no less.
    QSize minimumSizeHint() const override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void comeOnScreen();
    void zoomChanged();
    void statusChanged();
    void refreshSensorWarning();
    void refreshScreenshot();
    void refreshTitle();
    void layOut();
    void watchSensors();
    void checkSensorsNow(int generation);
    void addToolbar();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<DeviceSession> session_;
    OpenWindowAction openWindow_;
    std::shared_ptr<SceneStorage> storage_;
    std::shared_ptr<MirrorZoom> zoom_;
    std::optional<double> shownScale_;  // the scale last stored
    bool cameOnScreen_ = false;
    std::optional<EngineStatus::Phase> phase_;
    int sensorGeneration_ = 0;  // a new watch cancels the one before

    MirrorCanvas* mirror_;
    ProgressBanner* progress_;
    AttentionBanner* attention_;
    MirrorSideBar* sideBar_;
    QPointer<SensorMirroringWarning> sensorWarning_;
    QPointer<ScreenshotSavedBanner> screenshotBanner_;
    HandoffBanners* handoffBanners_;
    // The top and bottom columns glide to their new places when a banner
    // comes or goes.
    SpringPlacer* placer_;
    bool glide_ = false;
    DeviceControlBar* controlBar_;
    QPointer<PaneToggle> toggle_;
    QPointer<QAction> toggleAction_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
