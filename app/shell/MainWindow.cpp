#include "shell/MainWindow.h"

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include "agent/ApprovalSheet.h"
#include "android/AndroidEmulatorCreator.h"
#include "appmodel/AppModel.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/SharedMembers.h"
#include "appmodel/ToolCallService.h"
#include "bugreport/BugReportCommand.h"
#include "common/AccessibleRole.h"
#include "common/ErrorAlert.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"
#include "shell/ContentView.h"
#include "shell/RoutedContent.h"
#include "shell/WindowManager.h"
#include "sidebar/AddSimulatorMenu.h"
#include "sidebar/DownloadsButton.h"
#include "sidebar/DownloadsList.h"
#include "sidebar/PairAppleTVSheet.h"
#include "sidebar/SidebarView.h"
#include "updates/UpdateTiming.h"
#include "updates/Updater.h"
#include "viewcapture/ViewCaptureStore.h"

namespace tolvane {

MainWindow::MainWindow(std::shared_ptr<AppModel> model, WindowManager& windows, AppDelegate& delegate,
                       QWidget* parent)
    : QMainWindow(parent), model_(std::move(model)), windows_(windows), delegate_(delegate) {
    setWindowTitle(QStringLiteral("Tolvane"));
    setObjectName(QStringLiteral("main"));
    content_ = new ContentView(model_, windows_, this);
    setCentralWidget(content_);

    toolbar_ = new QToolBar(tr("Toolbar"), this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The device list's items lead: the downloads while emulators are being
    // made, then the add menu.
    downloadsButton_ = new DownloadsButton(
        shareService(model_, &AppModel::emulatorCreation),
        [model = model_](const std::string& udid) { model->select(udid); }, toolbar_);
    downloads_ = toolbar_->addWidget(downloadsButton_);
    connect(downloadsButton_, &DownloadsButton::jobsChanged, this, [this] { showDownloads(); });
    showDownloads();
    toolbar_->addWidget(new AddSimulatorMenu(model_, toolbar_));
    // The window's own items sit at the trailing end.
    // A space between them, read as a toolbar's spacer is: a separator
    // that draws nothing.
    auto* spacer = new QWidget(toolbar_);
    AccessibleRole::set(spacer, QAccessible::Separator);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    content_->attachToolbar(toolbar_);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    errorAlert_ = new ErrorAlert(shareService(model_, &AppModel::deviceJobs), model_->registry(),
                                 model_->selectedUDID(), this);
    PairAppleTVSheet::follow(shareService(model_, &AppModel::appleTVPairing), model_->registry(), this);
    // A risky agent call waits for the user here, over whichever sheet the
    // window has open.
    approvals_ = ApprovalSheet::follow(model_->approvals(), model_->registry(), model_->clock(), this);
    watch_.on(model_->viewInspector()->windowRequestsChanged, [this] {
        if (shownOnce_) openRequestedWindows();
    });
    // The app's menus, acting on what this window shows.
    menus_ = new AppMenus({model_, windows_, delegate_}, this, menuBar());
    // The least window, its menu bar and toolbar included, so that it fits
    // a small screen; the content takes what they leave, the mirror's
    // picture shrinking to it, and the control bar and the filter bar stay
    // inside.
    setMinimumSize(900, 540);
}

void MainWindow::showDownloads() {
    downloadsButton_->watchJobs();
    const auto& creator = model_->emulatorCreation().creator;
    downloads_->setVisible(creator && !creator->jobs().get().empty());
}

SidebarView* MainWindow::sidebar() const { return content_->sidebar(); }
QWidget* MainWindow::detail() const { return content_->detail(); }
QWidget* MainWindow::inspector() const { return content_->inspector(); }

MainWindow::~MainWindow() = default;

AppCommands* MainWindow::appCommands() const {
    return menus_->app();
}

void MainWindow::publishFocusedValues(FocusedValues& values) const {
    // What the window shows, wherever in it the focus is (the menu bar after
    // a menu closed with Escape, the toolbar, nowhere).
    if (content_) content_->publishFocusedValues(values);
}

std::vector<QWidget*> MainWindow::tabParts() const {
    // The toolbar's items as they stand (the downloads button and the
    // inspector toggle come and go, an update's button is put in later).
    std::vector<QWidget*> parts;
    for (QAction* action : toolbar_->actions()) parts.push_back(toolbar_->widgetForAction(action));
    parts.push_back(content_);
    return parts;
}

bool MainWindow::focusNextPrevChild(bool next) {
    return TabOrder::move(this, next) || QMainWindow::focusNextPrevChild(next);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        delegate_.setModel(model_);
        model_->start();
        WindowManager* windows = &windows_;
        model_->toolCalls().showApprovals = WindowManager::approvalsShower(windows);
        model_->toolCalls().openApprovals = WindowManager::approvalsOpener(windows);
        openRequestedWindows();
    }
    // After the start, which makes the emulator creator the button follows.
    showDownloads();
}

void MainWindow::setUpdater(const std::shared_ptr<Updater>& updater) {
    updater_ = updater;
    menus_->setUpdater(updater);
    std::weak_ptr<Updater> weak = updater;
    installUpdate_ = new QAction(Icons::symbol("arrow.down.circle.fill", Theme::color(Theme::Color::green)),
                                 tr("Install Update"), this);
    connect(installUpdate_, &QAction::triggered, this, [weak] {
        if (auto updater = weak.lock()) updater->checkForUpdates();
    });
    toolbar_->insertAction(toolbar_->actions().value(1), installUpdate_);
    if (auto* button = toolbar_->widgetForAction(installUpdate_))
        qobject_cast<QToolButton*>(button)->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    watch_.on(updater->reminder().changed(), [this] { showUpdateReminder(); });
    watch_.on(updater->installsWhenIdle().changed(), [this] { showUpdateReminder(); });
    showUpdateReminder();
}

void MainWindow::showUpdateReminder() {
    auto updater = updater_.lock();
    std::optional<AvailableUpdate> available;
    if (updater) available = updater->reminder().get().available;
    installUpdate_->setVisible(available.has_value());
    if (!available) return;
    // The button offers the reminder's update as the controller now installs it.
    const AvailableUpdate update{available->version, available->downloaded, updater->installsWhenIdle().get()};
    const QString help = QString::fromStdString(update.help());
    installUpdate_->setToolTip(help);
    if (auto* button = toolbar_->widgetForAction(installUpdate_)) button->setAccessibleDescription(help);
}

void MainWindow::openRequestedWindows() {
    // The view trees captured for the 3D inspector, each in a window of its own.
    for (const auto& id : model_->viewInspector()->takeWindowRequests())
        windows_.open(QStringLiteral("viewHierarchy"), QString::fromStdString(id.string()));
}

}  // namespace tolvane
