#include "shell/ContentView.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QShortcut>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "agent/HandoffBannerOverlay.h"
#include "agent/HandoffBanners.h"
#include "android/AndroidEmulatorCreator.h"
#include "appmodel/AppModel.h"
#include "appmodel/ConnectionGuideService.h"
#include "appmodel/ConnectionStage.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/SharedMembers.h"
#include "bugreport/BugReportCommand.h"
#include "canvas/DeviceCanvasScreen.h"
#include "common/CommandKeys.h"
#include "common/PaneToggle.h"
#include "common/SceneStorage.h"
#include "common/ScrollRoom.h"
#include "common/SplitterNames.h"
#include "detail/DeviceDetailView.h"
#include "devicepanel/ConnectingView.h"
#include "devicepanel/DeviceIssueView.h"
#include "devicepanel/DevicePanel.h"
#include "guide/ConnectionGuideView.h"
#include "registry/DeviceRegistry.h"
#include "shell/DepartedDeviceNotice.h"
#include "shell/DetachedPlaceholder.h"
#include "shell/RoutedContent.h"
#include "shell/ViewScreenView.h"
#include "shell/WindowManager.h"
#include "sidebar/EmulatorDownloadView.h"
#include "sidebar/NewEmulatorSheet.h"
#include "sidebar/SidebarView.h"
#include "sidebar/SimulatorStartView.h"

namespace tolvane {

namespace {

QString contentRouteKey(const char* kind, const std::string& udid = {}, const void* identity = nullptr) {
    QString key = QString::fromLatin1(kind) + QStringLiteral("/") + QString::fromStdString(udid);
    if (identity) key += QStringLiteral("/") + QString::number(reinterpret_cast<quintptr>(identity), 16);
    return key;
}

}  // namespace

ContentView::ContentView(std::shared_ptr<AppModel> model, WindowManager& windows, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), windows_(windows) {
    setObjectName(QStringLiteral("content"));
    showInspector_ = new VisibilitySwitch(true, this);

    columns_ = new QSplitter(Qt::Horizontal, this);
    columns_->setChildrenCollapsible(false);
    sidebar_ = new SidebarView(model_, columns_);
    sidebar_->setOpenWindow(openWindowAction(windows_));
    sidebar_->setMinimumWidth(220);
    sidebar_->setMaximumWidth(340);
    buildDetailColumn();
    inspector_ = new DevicePanel(model_, showInspector_, columns_);
    inspector_->setMinimumWidth(280);
    inspector_->setMaximumWidth(460);
    columns_->addWidget(sidebar_);
    columns_->addWidget(middle_);
    columns_->addWidget(inspector_);
    columns_->setStretchFactor(1, 1);
    columns_->setSizes({250, 710, 320});
    // A new detail, or one whose least width moved, may leave the
    // inspector room, or no longer.
    columns_->installEventFilter(this);
    inspector_->installEventFilter(this);
    SplitterNames::name(columns_, tr("Sidebar, Detail and Inspector"),
                        {tr("Sidebar Width"), tr("Inspector Width")});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ScrollRoom::around(columns_, this));

    toggle_ = new PaneToggle(showInspector_, this);
    toggle_->hide();
    connect(showInspector_, &VisibilitySwitch::changed, this, [this](bool shown) {
        if (shown) {
            inspectorHiddenForGuide_ = false;
            inspectorHiddenForRoom_ = false;
        }
        placeInspector();
    });
    connect(detail_, &RoutedContent::willReplace, this, [this] { window()->setWindowTitle(tr("Tolvane")); });
    connect(detail_, &RoutedContent::replaced, this, [] { noteFocusedValuesChanged(); });

    auto* filter = new QShortcut(filterKey(), this);
    filter->setContext(Qt::WidgetWithChildrenShortcut);
    connect(filter, &QShortcut::activated, this, [this] { focusFilter(); });

    makeBugReportCommand();

    const auto& registry = model_->registry();
    auto again = [this] { refresh(); };
    watch_.on(model_->showsCanvas().changed(), again);
    watch_.on(model_->selectedUDID().changed(), again);
    watch_.on(model_->sessionsChanged, again);
    watch_.on(model_->detachedChanged, again);
    watch_.on(model_->connectionGuide().celebratingUDID().changed(), again);
    watch_.on(model_->stoppedUDIDs().changed(), again);
    watch_.on(model_->mirrorRequested().changed(), again);
    watch_.on(model_->autoMirror().changed(), again);
    watch_.on(model_->connectionGuide().walkthrough().changed(), again);
    watch_.on(registry->allDevicesChanged(), again);
    watch_.on(registry->removedDevicesChanged(), again);
    refresh();
}

ContentView::~ContentView() = default;

// The detail column: a line on top while the device the user was looking
// at is gone, and the routed content under it.
void ContentView::buildDetailColumn() {
    auto* middle = middle_ = new QWidget(columns_);
    auto* stack = new QVBoxLayout(middle);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    departedNotice_ = new DepartedDeviceNotice(
        model_->departedSelection(),
        [weak = std::weak_ptr<AppModel>(model_)] {
            if (auto model = weak.lock()) model->dismissDepartedSelection();
        },
        middle);
    stack->addWidget(departedNotice_);
    detail_ = new RoutedContent(middle);
    detail_->setObjectName(QStringLiteral("detail"));
    stack->addWidget(detail_, 1);
    setInspectorSwitch(detail_, showInspector_);
    handoffBanners_ = new HandoffBannerOverlay(
        {model_->handoff(), model_->actForUser(), model_->defaults(), openWindowAction(windows_)}, detail_);
}


void ContentView::makeBugReportCommand() {
    bugReport_ = new BugReportCommand(model_, this);
    // The new emulator's sheet asks the user first.
    bugReport_->otherSheetShown = [this] {
        for (auto* sheet : window()->findChildren<NewEmulatorSheet*>())
            if (sheet->isVisible()) return true;
        return false;
    };
}

void ContentView::publishFocusedValues(FocusedValues& values) const {
    if (!values.reportBug) values.reportBug = bugReport_->action();
    // The view the detail shows (a device's mirror, the canvas) offers its
    // values to the whole window, wherever the focus is.
    publishContent(detail_->current(), values);
}

std::vector<QWidget*> ContentView::tabParts() const {
    return {sidebar_, departedNotice_, handoffBanners_->banners(), detail_->current(), detail_, inspector_};
}

void ContentView::attachToolbar(QToolBar* toolbar) {
    toggleAction_ = toolbar->addWidget(toggle_);
    toggleAction_->setVisible(!showsSessionDetail_);
}

bool ContentView::showsToolbarToggle() const { return !showsSessionDetail_; }

void ContentView::watchSelectedSession(const std::shared_ptr<DeviceSession>& session) {
    sessionWatch_.follow(session, [this](ModelWatch& watch, DeviceSession& followed) {
        auto again = [this] { refresh(); };
        watch.on(followed.frameSize().changed(), again);
        watch.on(followed.status().changed(), again);
    });
}

void ContentView::refresh() {
    using Detail = DetailRoute::Detail;
    if (const auto& creator = model_->emulatorCreation().creator; !creatorWatched_ && creator) {
        creatorWatched_ = true;
        watch_.on(const_cast<Signal<std::vector<AndroidEmulatorCreator::Job>>&>(creator->jobs().changed),
                  [this] { refresh(); });
    }
    const auto session = model_->selectedSession();
    watchSelectedSession(session);
    const auto facts = DetailRoute::read(*model_);
    route_ = DetailRoute::mainDetail(facts);
    showsSessionDetail_ = DetailRoute::showsSessionDetail(facts);
    if (toggleAction_) toggleAction_->setVisible(!showsSessionDetail_);
    followGuide(DetailRoute::showsGuide(facts));
    // A mirror carries its device's banners itself; every other view of the
    // selected device has them laid over its top.
    handoffBanners_->follow(DetailRoute::showsBanners(facts) ? facts.selected : std::nullopt);

    const std::string udid = facts.selected.value_or(std::string());
    switch (route_) {
        case Detail::detached:
            detail_->show(contentRouteKey("detached", udid), [this, udid] {
                return new DetachedPlaceholder(windows_, QString::fromStdString(udid));
            });
            break;
        case Detail::deviceDetail:
            detail_->show(contentRouteKey("detail", udid, session.get()), [this, session] {
                return new DeviceDetailView(model_, session, openWindowAction(windows_),
                                            std::make_shared<SceneStorage>(model_->defaults(), "main"));
            });
            break;
        case Detail::viewScreen: {
            const auto record = model_->registry()->device(udid);
            detail_->show(contentRouteKey("viewScreen", udid), [this, record] {
                return new ViewScreenView(
                    {model_->autoMirror(), [model = model_](bool on) { model->setAutoMirror(on); },
                     [model = model_](const std::string& udid) { model->startMirroring(udid); }},
                    *record);
            });
            break;
        }
        case Detail::startView: {
            const auto record = model_->registry()->device(udid);
            detail_->show(contentRouteKey("startView", udid), [this, record] {
                return new SimulatorStartView(
                    model_, *record, [model = model_](const DeviceRecord& device, const DeviceIssue& issue) {
                        return new DeviceIssueView({model, shareService(model, &AppModel::androidSDK)},
                                                   device, issue);
                    });
            });
            break;
        }
        // One screen for every canvas: it makes a new canvas view itself
        // when the model shows another canvas.
        case Detail::canvas:
            detail_->show(contentRouteKey("canvas"),
                          [this] { return new DeviceCanvasScreen(model_, openWindowAction(windows_)); });
            break;
        // The page follows its job by itself while the job is selected.
        case Detail::emulatorDownload: {
            const auto& creator = model_->emulatorCreation().creator;
            const auto job = creator ? creator->job(udid) : std::nullopt;
            if (!job) break;
            auto creation = shareService(model_, &AppModel::emulatorCreation);
            detail_->show(contentRouteKey("emulatorDownload", udid),
                          [creation, &job] { return new EmulatorDownloadView(creation, *job); });
            break;
        }
        case Detail::guide:
            showGuide();
            break;
        // The connecting and issue views stay while the route does and
        // follow the device's record and issue.
        case Detail::connecting: {
            const auto record = model_->registry()->device(udid).value_or(DeviceRecord(udid, udid));
            if (!detail_->show(contentRouteKey("connecting", udid), [this, &record] {
                    return new ConnectingView(
                        [model = model_](const std::string& udid) { model->reconnect(udid); }, record);
                }))
                if (auto* view = qobject_cast<ConnectingView*>(detail_->current())) view->setDevice(record);
            break;
        }
        case Detail::issue: {
            const auto record = model_->registry()->device(udid).value_or(DeviceRecord(udid, udid));
            const auto issue = model_->issue(record).value_or(DeviceIssue::unknown({}));
            if (!detail_->show(contentRouteKey("issue", udid), [this, &record, &issue] {
                    return new DeviceIssueView({model_, shareService(model_, &AppModel::androidSDK)}, record,
                                               issue);
                }))
                if (auto* view = qobject_cast<DeviceIssueView*>(detail_->current()))
                    view->setIssue(record, issue);
            break;
        }
        case Detail::empty:
            detail_->show(contentRouteKey("empty"), [] { return new QWidget; });
            break;
    }
}

void ContentView::showGuide() {
    // One guide while the route stays, following each new stage.
    const auto stage = model_->connectionGuide().stage().value_or(ConnectionStage{});
    if (!detail_->show(contentRouteKey("guide"), [this, &stage] {
            return new ConnectionGuideView(
                model_->defaults(), shareService(model_, &AppModel::connectionGuide),
                [model = model_](const std::string& udid) { model->reconnect(udid); }, stage);
        }))
        if (auto* guide = qobject_cast<ConnectionGuideView*>(detail_->current())) guide->setStage(stage);
}

void ContentView::followGuide(bool showsGuide) {
    // Taken up when the guide comes or goes (and as the window first shows
    // it), so that an inspector the user opens over the guide stays open.
    if (guideSeen_ && *guideSeen_ == showsGuide) return;
    guideSeen_ = showsGuide;
    if (showsGuide) {
        if (showInspector_->value()) {
            showInspector_->set(false);
            inspectorHiddenForGuide_ = true;
        }
    } else if (inspectorHiddenForGuide_) {
        inspectorHiddenForGuide_ = false;
        bringInspectorBack();
    }
}

void ContentView::bringInspectorBack() {
    if (guideSeen_.value_or(false))
        inspectorHiddenForGuide_ = true;
    else if (!roomForInspector_)
        inspectorHiddenForRoom_ = true;
    else
        showInspector_->set(true);
}

bool ContentView::inspectorOverlaid() const {
    return inspector_->parentWidget() == this && !inspector_->isHidden();
}

int ContentView::leastWidthWithInspector() const {
    const int handle = columns_->handleWidth();
    int least = std::max(middle_->minimumSizeHint().width(), middle_->minimumWidth()) + handle +
                inspector_->minimumWidth();
    if (!sidebar_->isHidden()) least += sidebar_->minimumWidth() + handle;
    return least;
}

void ContentView::fitColumns() {
    const bool room = width() >= leastWidthWithInspector();
    if (room != roomForInspector_) {
        roomForInspector_ = room;
        if (!room && showInspector_->value()) {
            showInspector_->set(false);
            inspectorHiddenForRoom_ = true;
        } else if (room && inspectorHiddenForRoom_) {
            inspectorHiddenForRoom_ = false;
            bringInspectorBack();
        }
    }
    placeInspector();
}

void ContentView::placeInspector() {
    const bool returns = roomForInspector_ && inspector_->parentWidget() != columns_;
    const int width = inspectorWidth_;  // before the splitter sizes it anew
    if (!roomForInspector_ && inspector_->parentWidget() == columns_) {
        inspector_->setParent(this);
        // Over the detail it hides what lies under it.
        inspector_->setAutoFillBackground(true);
    } else if (returns) {
        columns_->insertWidget(2, inspector_);
    }
    if (!roomForInspector_) {
        // Along the trailing edge, at the width it had as a column, all of it
        // on the window.
        const int w = std::min(std::clamp(width, inspector_->minimumWidth(), inspector_->maximumWidth()),
                               this->width());
        inspector_->setGeometry(this->width() - w, 0, w, height());
        inspector_->raise();
    }
    inspector_->setVisible(showInspector_->value());
    // At the width it had, once the splitter has taken it in.
    if (returns)
        QMetaObject::invokeMethod(
            this,
            [this, width] {
                if (inspector_->parentWidget() != columns_) return;
                const int sidebar = sidebar_->isHidden() ? 0 : sidebar_->width();
                columns_->setSizes({sidebar, std::max(0, columns_->width() - sidebar - width), width});
            },
            Qt::QueuedConnection);
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitColumns();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == columns_ && event->type() == QEvent::LayoutRequest) fitLater_.ask();
    // The width the user or the splitter gave it as a column, not one it
    // was squeezed to on the way to giving way.
    if (watched == inspector_ && event->type() == QEvent::Resize && inspector_->parentWidget() == columns_ &&
        width() >= leastWidthWithInspector())
        inspectorWidth_ = inspector_->width();
    return QWidget::eventFilter(watched, event);
}

void ContentView::focusFilter() {
    if (!sidebar_->isHidden()) {
        sidebar_->focusFilter();
        return;
    }
    sidebar_->show();
    QPointer<SidebarView> sidebar = sidebar_;
    QTimer::singleShot(filterFocusDelay, this, [sidebar] {
        if (sidebar) sidebar->focusFilter();
    });
}

}  // namespace tolvane
