/*
 * Lists the registry's removed devices as menu items, each of which asks the removal service to
 * put its device back. addTo() decides whether a host menu gets the submenu at all, and from then
 * on the submenu refills itself whenever it is about to open. fill() does the listing and works on
 * any menu.
 */
#include "sidebar/RemovedDevicesMenu.h"

#include "appmodel/DeviceRemovalService.h"
#include "common/Icons.h"
#include "devices/DeviceRecord.h"
#include "registry/DeviceRegistry.h"
#include "registry/RemovedDevice.h"
#include "sidebar/AddMenuEntries.h"
#include "sidebar/MenuEntryItem.h"

namespace tolvane {

RemovedDevicesMenu::RemovedDevicesMenu(std::shared_ptr<DeviceRegistry> registry,
                                       std::shared_ptr<DeviceRemovalService> removal, QWidget* parent)
    : QMenu(parent), registry_(std::move(registry)), removal_(std::move(removal)) {
    setTitle(tr("Removed Devices"));
    connect(this, &QMenu::aboutToShow, this, &RemovedDevicesMenu::rebuild);
    // Filled right away too, so the items are there before the first opening.
    rebuild();
}

RemovedDevicesMenu* RemovedDevicesMenu::addTo(QMenu* menu, const std::shared_ptr<DeviceRegistry>& registry,
                                              const std::shared_ptr<DeviceRemovalService>& removal) {
    // Checked only at this moment: a device removed later doesn't add the submenu to a menu
    // already built.
    if (registry->removedDevices().empty()) return nullptr;
    menu->addSeparator();
    auto* removed = new RemovedDevicesMenu(registry, removal, menu);
    menu->addMenu(removed);
    return removed;
}

void RemovedDevicesMenu::rebuild() {
    // fill() only appends, so without this each opening would repeat the items.
    clear();
    fill(this, *registry_, removal_);
}

void RemovedDevicesMenu::fill(QMenu* menu, const DeviceRegistry& registry,
                              const std::shared_ptr<DeviceRemovalService>& removal) {
    for (const auto& entry :
         AddMenuEntries::removedDevices(registry.removedDevices(), registry.removedDevicesHere())) {
        auto* item =
            MenuEntryItem::add(menu, Icons::symbol(entry.symbol), MenuEntryItem::titleText(entry.title),
                               QString::fromStdString(entry.subtitle));
        // The UDID as the present record writes it, else as it was kept.
        connect(item, &QAction::triggered, menu,
                [removal, udid = entry.udid] { removal->addRemovedDevice(udid); });
    }
}

}  // namespace tolvane
