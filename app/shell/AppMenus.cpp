#include "shell/AppMenus.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>

#include "appmodel/AppModel.h"
#include "shell/AppCommands.h"
#include "shell/AppWideCommands.h"
#include "shell/DeviceCommands.h"
#include "shell/HierarchyCommands.h"
#include "shell/ViewCommands.h"
#include "shell/WindowCommands.h"
#include "updates/Updater.h"

namespace tolvane {

AppMenus::AppMenus(const Needs& needs, QWidget* window, QMenuBar* bar) : QObject(window), bar_(bar) {
    // The commands belong to the window: they read what it shows.
    app_ = new AppCommands(needs.model, needs.windows, window);
    view_ = new ViewCommands(
        {needs.model->showDeviceFrame(), [model = needs.model](bool on) { model->setShowDeviceFrame(on); }},
        window);
    device_ = new DeviceCommands(needs.model, needs.windows, window);
    hierarchy_ = new HierarchyCommands(window);
    window_ = new WindowCommands(needs.windows, window);
    auto& shared = AppWideCommands::of(needs.delegate, needs.windows);
    shared.serve(window);

    auto* file = bar->addMenu(tr("&File"));
    app_->addNewGroup(file);
    file->addSeparator();
    file->addAction(shared.closeWindow());
    file->addSeparator();
    file->addAction(shared.quit());

    auto* edit = bar->addMenu(tr("&Edit"));
    app_->addTextEditing(edit);
    device_->addCopyScreen(edit);
    edit->addSeparator();
    edit->addAction(shared.settings());

    view_->addItems(bar->addMenu(tr("&View")));
    bar->addMenu(device_->menu());
    // The view-hierarchy window's menu follows the Device menu.
    bar->addMenu(hierarchy_->menu());
    bar->addMenu(window_->menu());
    bar->addMenu(app_->helpMenu());
}

AppMenus::~AppMenus() = default;

void AppMenus::setUpdater(const std::shared_ptr<Updater>& updater) {
    std::weak_ptr<Updater> weak = updater;
    app_->canCheckForUpdates = [weak] {
        auto held = weak.lock();
        return held && held->checkCommandEnabled();
    };
    app_->checkForUpdates = [weak] {
        if (auto held = weak.lock()) held->checkForUpdates();
    };
    watch_.clear();
    watch_.on(updater->canCheckForUpdates().changed(), [this] { app_->refresh(); });
    watch_.on(updater->readyVersion().changed(), [this] { app_->refresh(); });
    app_->refresh();
}

}  // namespace tolvane
