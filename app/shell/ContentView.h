#pragma once
// The main window's content: the device list as a sidebar, the detail
// column that the selection and the selected device's state call for (see
// DetailRoute), and the inspector beside it, shown or hidden by the
// inspector toggle. Ctrl+F puts the focus into the sidebar's filter field.
// Where the window is too narrow for the sidebar, the detail at its least
// width and the inspector side by side (a small screen at a large text
// size), the inspector gives way to the detail: it hides, its toggle off,
// and comes back as a column once there is room. Shown meanwhile by its
// toggle, it lies over the detail's trailing edge, whole, until it is
// hidden again.
// The canvas screen's focused values hold for the whole window.
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <chrono>
#include <memory>
#include <optional>

#include "common/FocusedValues.h"
#include "common/LaterOnce.h"
#include "common/MainQueueBridge.h"
#include "common/SessionWatch.h"
#include "common/TabOrder.h"
#include "devicepanel/DevicePanel.h"
#include "shell/DetailRoute.h"

class QAction;
class QSplitter;
class QToolBar;

namespace tolvane {

class AppModel;
class BugReportCommand;
class DeviceSession;
class HandoffBannerOverlay;
class PaneToggle;
class VisibilitySwitch;
class RoutedContent;
class SidebarView;
class WindowManager;

class ContentView : public QWidget, public FocusedValuePublisher, public TabOrderedParts {
    Q_OBJECT
  public:
    ContentView(std::shared_ptr<AppModel> model, WindowManager& windows, QWidget* parent = nullptr);
    ~ContentView() override;

    SidebarView* sidebar() const { return sidebar_; }
    RoutedContent* detail() const { return detail_; }
    DevicePanel* inspector() const { return inspector_; }
    PaneToggle* inspectorToggle() const { return toggle_; }
    VisibilitySwitch* showInspector() const { return showInspector_; }
    DetailRoute::Detail route() const { return route_; }
    // The selected device's hand-off banners over a detail without its mirror.
    HandoffBannerOverlay* handoffBanners() const { return handoffBanners_; }
    // The report-bug action and the draft it holds while its sheet is open.
    BugReportCommand* bugReport() const { return bugReport_; }

    // Puts the inspector toggle into the window's toolbar; the content
    // shows it there while its own rule says so.
    void attachToolbar(QToolBar* toolbar);
    bool showsToolbarToggle() const;

    // Ctrl+F: the filter field gets the focus; with the sidebar hidden, it
    // comes back first and the field is focused a moment later.
    void focusFilter();
    static constexpr std::chrono::milliseconds filterFocusDelay{300};

    void publishFocusedValues(FocusedValues& values) const override;
    // The columns left to right; in the detail column the line on top and
    // the banners laid over the view before the view.
    std::vector<QWidget*> tabParts() const override;

    // Whether the inspector lies over the detail now, for want of room
    // for it as a column.
    bool inspectorOverlaid() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildDetailColumn();
    void refresh();
    // The columns fitted to the width: the inspector a column where the
    // three fit, else given way.
    void fitColumns();
    int leastWidthWithInspector() const;
    void placeInspector();
    // The inspector shown again after it was hidden for the guide or for
    // room, now or once there is room.
    void bringInspectorBack();
    void showGuide();
    void followGuide(bool showsGuide);
    void watchSelectedSession(const std::shared_ptr<DeviceSession>& session);
    void makeBugReportCommand();

    std::shared_ptr<AppModel> model_;
    WindowManager& windows_;
    QSplitter* columns_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    QWidget* departedNotice_ = nullptr;
    RoutedContent* detail_ = nullptr;
    HandoffBannerOverlay* handoffBanners_ = nullptr;
    DevicePanel* inspector_ = nullptr;
    VisibilitySwitch* showInspector_ = nullptr;
    PaneToggle* toggle_ = nullptr;
    BugReportCommand* bugReport_ = nullptr;
    QPointer<QAction> toggleAction_;
    bool inspectorHiddenForGuide_ = false;
    bool inspectorHiddenForRoom_ = false;
    bool roomForInspector_ = true;
    // After the splitter has taken in the change it tells of.
    LaterOnce fitLater_{this, [this] { fitColumns(); }};
    QWidget* middle_ = nullptr;
    // The inspector's width as a column, kept while it lies over the detail.
    int inspectorWidth_ = 320;
    std::optional<bool> guideSeen_;
    bool showsSessionDetail_ = false;
    DetailRoute::Detail route_ = DetailRoute::Detail::empty;
    bool creatorWatched_ = false;
    ModelWatch watch_{this};
    SessionWatch sessionWatch_{this};
};

}  // namespace tolvane
