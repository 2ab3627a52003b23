/*
 * Builds the plus button and refills the menu behind it each time that menu is about to show.
 * rebuild() empties the menu and hands it to fill(), which is static and works from its arguments
 * alone, so it can fill another menu too. The handlers made there hold their own shared pointer to
 * the model and act on it when an item is chosen.
 */
#include "sidebar/AddSimulatorMenu.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include "appmodel/AppModel.h"
#include "appmodel/AppleTVPairingService.h"
#include "appmodel/SharedMembers.h"
#include "common/Icons.h"
#include "devices/DeviceRecord.h"
#include "sidebar/AvailableEmulatorsMenu.h"
#include "sidebar/NewCanvasButton.h"
#include "sidebar/NewEmulatorSheet.h"
#include "sidebar/NewSimulatorMenu.h"
#include "sidebar/RemovedDevicesMenu.h"

namespace tolvane {

namespace {

// The new-emulator sheet shown now, in any window; there is one at a time.
bool newEmulatorSheetShown() {
    // Looks through the top-level widgets of the whole application and counts only visible ones,
    // so a sheet that is hidden but not yet deleted doesn't block a new one.
    for (auto* window : QApplication::topLevelWidgets())
        if (qobject_cast<NewEmulatorSheet*>(window) && window->isVisible()) return true;
    return false;
}

}  // namespace

AddSimulatorMenu::AddSimulatorMenu(std::shared_ptr<AppModel> model, QWidget* parent)
    : InstantMenuButton(parent), model_(std::move(model)), menu_(new QMenu(this)) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIcon(Icons::symbol("plus"));
    setText(tr("Add Simulator or Emulator"));
    setAccessibleName(tr("Add Simulator or Emulator"));
    setToolTip(tr("Add a Simulator or an Android emulator, pair an Apple TV, or start a canvas"));
    // The plus alone, without the menu's arrow.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    setMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this, &AddSimulatorMenu::rebuild);
    // Filled once here as well, so itemsMenu() has items before the menu is first opened.
    rebuild();
}

// The old submenus have to be deleted by hand, or every opening would leave another set of them as
// children of the menu. Only direct children are searched for, since nested ones are deleted along
// with their parents. window() is asked again on each rebuild, so the sheets follow the button if
// it has moved to another window.
void AddSimulatorMenu::rebuild() {
    menu_->clear();
    // The submenus are the menu's children; clear() leaves them.
    for (auto* submenu : menu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete submenu;
    fill(menu_, model_, window());
}

void AddSimulatorMenu::fill(QMenu* menu, const std::shared_ptr<AppModel>& model, QWidget* window) {
    menu->addMenu(new NewSimulatorMenu(model, menu));
    menu->addSeparator();
    menu->addMenu(
        new AvailableEmulatorsMenu(model->registry(), shareService(model, &AppModel::deviceJobs), menu));
    auto* newEmulator = menu->addAction(tr("New Emulator…"));
    // The check for an open sheet runs when the item is chosen, not when the menu is filled. The
    // window is held by a QPointer because it may be destroyed in between, which leaves `over`
    // null.
    connect(newEmulator, &QAction::triggered, menu, [model, over = QPointer<QWidget>(window)] {
        if (newEmulatorSheetShown()) return;
        NewEmulatorSheet::open({shareService(model, &AppModel::androidSDK),
                                shareService(model, &AppModel::emulatorCreation), model->registry()},
                               over);
    });
    menu->addSeparator();
    auto* pair = menu->addAction(tr("Pair Apple TV…"));
    // The model opens no second pairing while one is open.
    connect(pair, &QAction::triggered, menu, [model] { model->appleTVPairing().pair(std::nullopt); });
    RemovedDevicesMenu::addTo(menu, model->registry(), shareService(model, &AppModel::removal));
    menu->addSeparator();
    NewCanvasButton::add(menu, model->suggestedCanvasDevice(), [model] { model->newCanvas(); });
}

}  // namespace tolvane
