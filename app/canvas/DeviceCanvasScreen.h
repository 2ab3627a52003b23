#pragma once
// What the main window's detail column shows for a canvas of several
// devices: the app model's current canvas drawn by a canvas view, and over
// it "No Devices" while the canvas is empty, the hand-off banners of its
// devices in a column at the top, the canvas side bar on the
// right, and at the bottom the "Screenshot Saved" card above the canvas
// bar and the selected device's control bar. Showing another canvas makes
// a new canvas view. It titles its window with the canvas's name and a
// count of its devices, puts the inspector toggle into the toolbar of a
// window that has an inspector, and offers the selected device's session
// and the canvas to the menus.
//
// The selected session is the selected device's, while that device is on
// the canvas, not in a window of its own, and mirrored.
//
//   auto* screen = new DeviceCanvasScreen(model, openWindow);
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "canvas/CanvasSideBar.h"
#include "common/FocusedValues.h"
#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"
#include "common/PaneToggle.h"
#include "common/SessionWatch.h"
#include "detail/DeviceControlBar.h"
#include "detail/ScreenshotSavedBanner.h"

class QAction;

namespace tolvane {

class AppModel;
class CanvasBar;
class ContentUnavailableView;
class DeviceCanvas;
class DeviceCanvasView;
class DeviceSession;
class HandoffBanners;
class SpringPlacer;

class DeviceCanvasScreen : public QWidget, public FocusedValuePublisher {
    Q_OBJECT
  public:
    DeviceCanvasScreen(std::shared_ptr<AppModel> model, OpenWindowAction openWindow,
                       QWidget* parent = nullptr);
    ~DeviceCanvasScreen() override;

    // The selected device's session, when the device is on the model's
    // canvas and not detached; none otherwise.
    static std::shared_ptr<DeviceSession> selectedSession(const AppModel& model);
    // "No devices", "1 device", "3 devices", then " · " and the selected
    // device's name while it is on the canvas and the registry knows it.
    static QString subtitle(const AppModel& model);

    DeviceCanvasView* canvasView() const { return canvasView_; }
    // The empty state while the canvas has no devices; null otherwise.
    ContentUnavailableView* emptyState() const;
    CanvasSideBar* sideBar() const { return sideBar_; }
    CanvasBar* canvasBar() const { return canvasBar_; }
    // The selected session's bar and screenshot card; null when none shows.
    DeviceControlBar* controlBar() const { return controlBar_; }
    ScreenshotSavedBanner* screenshotBanner() const { return screenshotBanner_; }
    // The column of hand-off banners, one HandoffBanners per device on the
    // canvas, in the canvas's order.
    QWidget* handoffColumn() const { return handoffColumn_; }
    std::vector<HandoffBanners*> handoffBanners() const { return handoffBanners_; }
    // The toolbar's inspector toggle; null in a window without an inspector.
    PaneToggle* inspectorToggle() const { return toggle_; }

    // Room the canvas view leaves for the side bar (right) and the bars
    // at the bottom.
    static constexpr int controlInset = 56;

    void publishFocusedValues(FocusedValues& values) const override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();
    void scheduleRefresh();
    void showCanvas(const std::shared_ptr<DeviceCanvas>& canvas);
    void refreshBars(const std::shared_ptr<DeviceSession>& session);
    void refreshScreenshot();
    void refreshTitle();
    void refreshHandoffs();
    void addToolbar();
    void layOut();
    // A widget replaced while one of its own buttons may be running.
    static void retire(QWidget* widget);

    std::shared_ptr<AppModel> model_;
    OpenWindowAction openWindow_;
    std::shared_ptr<DeviceCanvas> canvas_;  // the one the canvas view shows
    // Sessions by address: the one last offered to the menus, and those the
    // control bar and the screenshot card were made for (which they hold).
    const DeviceSession* publishedSession_ = nullptr;
    const DeviceSession* controlBarSession_ = nullptr;
    const DeviceSession* bannerSession_ = nullptr;
    bool refreshAsked_ = false;

    DeviceCanvasView* canvasView_ = nullptr;
    ContentUnavailableView* empty_;
    QPointer<CanvasSideBar> sideBar_;
    CanvasBar* canvasBar_;
    QPointer<DeviceControlBar> controlBar_;
    QPointer<ScreenshotSavedBanner> screenshotBanner_;
    QWidget* handoffColumn_;
    // The banner columns glide to their new places when a banner comes or
    // goes.
    SpringPlacer* placer_;
    bool glide_ = false;
    std::vector<HandoffBanners*> handoffBanners_;
    QPointer<PaneToggle> toggle_;
    QPointer<QAction> toggleAction_;
    ModelWatch watch_{this};
    ModelWatch canvasWatch_{this};
    SessionWatch sessionWatch_{this};
};

}  // namespace tolvane
