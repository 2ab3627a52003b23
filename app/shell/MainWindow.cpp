#include "shell/MainWindow.h"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/AppModel.h"
#include "shell/AppDelegate.h"
#include "shell/WindowManager.h"
#include "sidebar/SidebarView.h"

namespace tolvane {

MainWindow::MainWindow(std::shared_ptr<AppModel> model, WindowManager& windows, AppDelegate& delegate,
                       QWidget* parent)
    : QMainWindow(parent), model_(std::move(model)), windows_(windows), delegate_(delegate) {
    setWindowTitle(QStringLiteral("Tolvane"));
    setObjectName(QStringLiteral("main"));
    setMinimumSize(900, 640);

    columns_ = new QSplitter(Qt::Horizontal, this);
    columns_->setChildrenCollapsible(false);
    sidebar_ = new SidebarView(model_, columns_);
    sidebar_->setMinimumWidth(220);
    sidebar_->setMaximumWidth(340);
    detail_ = new QWidget(columns_);
    detail_->setObjectName(QStringLiteral("detail"));
    inspector_ = new QWidget(columns_);
    inspector_->setObjectName(QStringLiteral("inspector"));
    inspector_->setMinimumWidth(280);
    inspector_->setMaximumWidth(460);
    columns_->addWidget(sidebar_);
    columns_->addWidget(detail_);
    columns_->addWidget(inspector_);
    columns_->setStretchFactor(1, 1);
    columns_->setSizes({250, 710, 320});
    setCentralWidget(columns_);
    buildMenus();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus() {
    auto* file = menuBar()->addMenu(tr("&File"));
    auto* quit = file->addAction(tr("Quit Tolvane"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] { delegate_.requestQuit(); });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    delegate_.setModel(model_);
    model_->start();
    QPointer<MainWindow> self = this;
    WindowManager* windows = &windows_;
    model_->showApprovals = [windows] { windows->open(QStringLiteral("main")); };
}

}  // namespace tolvane
