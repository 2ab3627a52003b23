#include "sidebar/AvailableEmulatorsMenu.h"

#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "common/Icons.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/AddMenuEntries.h"
#include "sidebar/MenuEntryItem.h"

namespace tolvane {

AvailableEmulatorsMenu::AvailableEmulatorsMenu(std::shared_ptr<AppModel> model, QWidget* parent)
    : QMenu(parent), model_(std::move(model)) {
    setTitle(tr("Available Emulators"));
    connect(this, &QMenu::aboutToShow, this, &AvailableEmulatorsMenu::rebuild);
    rebuild();
}

void AvailableEmulatorsMenu::rebuild() {
    clear();
    fill(this, model_);
}

void AvailableEmulatorsMenu::fill(QMenu* menu, const std::shared_ptr<AppModel>& model) {
    const auto content = AddMenuEntries::availableEmulators(model->registry()->androidList());
    if (content.emptyNote) menu->addAction(QString::fromStdString(*content.emptyNote))->setEnabled(false);
    for (const auto& entry : content.entries) {
        auto* item =
            MenuEntryItem::add(menu, Icons::symbol(entry.symbol), MenuEntryItem::titleText(entry.title),
                               QString::fromStdString(entry.subtitle));
        item->setEnabled(entry.enabled);
        // The AVD name is the emulator's UDID.
        connect(item, &QAction::triggered, menu,
                [model, avd = entry.udid] { model->deviceJobs().startVirtualDevice(avd); });
    }
    if (content.installNote) menu->addAction(QString::fromStdString(*content.installNote))->setEnabled(false);
}

}  // namespace tolvane
