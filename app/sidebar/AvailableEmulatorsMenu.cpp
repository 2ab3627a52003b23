/*
 * Turns the result of AddMenuEntries::availableEmulators into menu items and starts the emulator
 * whose item is chosen. The constructor fills the menu once, and aboutToShow refills it before
 * each opening. fill() is static and only adds items, so it can also append them to some other
 * menu.
 */
#include "sidebar/AvailableEmulatorsMenu.h"

#include "appmodel/DeviceJobsService.h"
#include "common/Icons.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/AddMenuEntries.h"
#include "sidebar/MenuEntryItem.h"

namespace tolvane {

AvailableEmulatorsMenu::AvailableEmulatorsMenu(std::shared_ptr<DeviceRegistry> registry,
                                               std::shared_ptr<DeviceJobsService> jobs, QWidget* parent)
    : QMenu(parent), registry_(std::move(registry)), jobs_(std::move(jobs)) {
    setTitle(tr("Available Emulators"));
    connect(this, &QMenu::aboutToShow, this, &AvailableEmulatorsMenu::rebuild);
    rebuild();
}

// fill() never removes anything, so without clear() each opening would add the whole list again.
void AvailableEmulatorsMenu::rebuild() {
    clear();
    fill(this, *registry_, jobs_);
}

void AvailableEmulatorsMenu::fill(QMenu* menu, const DeviceRegistry& registry,
                                  const std::shared_ptr<DeviceJobsService>& jobs) {
    const auto content = AddMenuEntries::availableEmulators(registry.androidList());
    // Both notes are disabled actions: they read as text and can't be triggered.
    if (content.emptyNote) menu->addAction(QString::fromStdString(*content.emptyNote))->setEnabled(false);
    // `content` ends with this function, so each handler keeps its own copy of the AVD name
    // instead of a reference to the entry.
    for (const auto& entry : content.entries) {
        auto* item =
            MenuEntryItem::add(menu, Icons::symbol(entry.symbol), MenuEntryItem::titleText(entry.title),
                               QString::fromStdString(entry.subtitle));
        item->setEnabled(entry.enabled);
        // The AVD name is the emulator's UDID.
        connect(item, &QAction::triggered, menu, [jobs, avd = entry.udid] { jobs->startVirtualDevice(avd); });
    }
    if (content.installNote) menu->addAction(QString::fromStdString(*content.installNote))->setEnabled(false);
}

}  // namespace tolvane
