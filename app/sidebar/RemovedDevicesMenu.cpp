#include "sidebar/RemovedDevicesMenu.h"

#include "appmodel/AppModel.h"
#include "appmodel/DeviceRemovalService.h"
#include "common/Icons.h"
#include "devices/DeviceRecord.h"
#include "registry/DeviceRegistry.h"
#include "registry/RemovedDevice.h"
#include "sidebar/AddMenuEntries.h"
#include "sidebar/MenuEntryItem.h"

namespace tolvane {

RemovedDevicesMenu::RemovedDevicesMenu(std::shared_ptr<AppModel> model, QWidget* parent)
    : QMenu(parent), model_(std::move(model)) {
    setTitle(tr("Removed Devices"));
    connect(this, &QMenu::aboutToShow, this, &RemovedDevicesMenu::rebuild);
    rebuild();
}

RemovedDevicesMenu* RemovedDevicesMenu::addTo(QMenu* menu, const std::shared_ptr<AppModel>& model) {
    if (model->registry()->removedDevices().empty()) return nullptr;
    menu->addSeparator();
    auto* removed = new RemovedDevicesMenu(model, menu);
    menu->addMenu(removed);
    return removed;
}

void RemovedDevicesMenu::rebuild() {
    clear();
    fill(this, model_);
}

void RemovedDevicesMenu::fill(QMenu* menu, const std::shared_ptr<AppModel>& model) {
    const auto& registry = *model->registry();
    for (const auto& entry :
         AddMenuEntries::removedDevices(registry.removedDevices(), registry.removedDevicesHere())) {
        auto* item =
            MenuEntryItem::add(menu, Icons::symbol(entry.symbol), MenuEntryItem::titleText(entry.title),
                               QString::fromStdString(entry.subtitle));
        // The UDID as the present record writes it, else as it was kept.
        connect(item, &QAction::triggered, menu,
                [model, udid = entry.udid] { model->removal().addRemovedDevice(udid); });
    }
}

}  // namespace tolvane
