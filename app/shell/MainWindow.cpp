#include "shell/MainWindow.h"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolBar>

#include "appmodel/AppModel.h"
#include "common/ErrorAlert.h"
#include "shell/AppCommands.h"
#include "shell/AppDelegate.h"
#include "shell/ContentView.h"
#include "shell/DeviceCommands.h"
#include "shell/ViewCommands.h"
#include "shell/WindowManager.h"
#include "viewcapture/ViewCaptureStore.h"
#include "sidebar/SidebarView.h"

namespace tolvane {

MainWindow::MainWindow(std::shared_ptr<AppModel> model, WindowManager& windows, AppDelegate& delegate,
                       QWidget* parent)
    : QMainWindow(parent), model_(std::move(model)), windows_(windows), delegate_(delegate) {
    setWindowTitle(QStringLiteral("Tolvane"));
    setObjectName(QStringLiteral("main"));
    content_ = new ContentView(model_, windows_, this);
    setCentralWidget(content_);
    setMinimumSize(content_->minimumSize());

    toolbar_ = new QToolBar(tr("Toolbar"), this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The window's own items sit at the trailing end.
    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    content_->attachToolbar(toolbar_);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    errorAlert_ = new ErrorAlert(model_, this);
    watch_.on(model_->viewInspector()->windowRequestsChanged, [this] {
        if (shownOnce_) openRequestedWindows();
    });
    buildMenus();
}

SidebarView* MainWindow::sidebar() const { return content_->sidebar(); }
QWidget* MainWindow::detail() const { return content_->detail(); }
QWidget* MainWindow::inspector() const { return content_->inspector(); }

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus() {
    auto* app = new AppCommands(model_, windows_, this);
    auto* view = new ViewCommands(model_, this);
    auto* device = new DeviceCommands(model_, windows_, this);

    auto* file = menuBar()->addMenu(tr("&File"));
    app->addNewGroup(file);
    file->addSeparator();
    auto* quit = file->addAction(tr("Quit Tolvane"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] { delegate_.requestQuit(); });

    auto* edit = menuBar()->addMenu(tr("&Edit"));
    app->addTextEditing(edit);
    device->addCopyScreen(edit);
    app->addSettings(edit);

    view->addItems(menuBar()->addMenu(tr("&View")));
    menuBar()->addMenu(device->menu());
    menuBar()->addMenu(app->helpMenu());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    delegate_.setModel(model_);
    model_->start();
    WindowManager* windows = &windows_;
    model_->showApprovals = [windows] { windows->open(QStringLiteral("main")); };
    openRequestedWindows();
}

void MainWindow::openRequestedWindows() {
    // The view trees captured for the 3D inspector, each in a window of its own.
    for (const auto& id : model_->viewInspector()->takeWindowRequests())
        windows_.open(QStringLiteral("viewHierarchy"), QString::fromStdString(id.string()));
}

}  // namespace tolvane
