/*
 * Makes a new popup menu on each click, from the registry's devices minus those on the current
 * canvas. menu() reads both at the time of the call, lets DeviceCanvasView group the devices and
 * build the menu, and holds the result in menu_ until the next call replaces it.
 */
#include "canvas/AddToCanvasMenu.h"

#include <QtWidgets/QMenu>
#include <algorithm>
#include <vector>

#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvasView.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

AddToCanvasMenu::AddToCanvasMenu(const ModelProperty<std::shared_ptr<DeviceCanvas>>& canvas,
                                 std::shared_ptr<DeviceRegistry> registry, AddToCanvas addToCanvas,
                                 QWidget* parent)
    : BarButton(tr("Add Device"), "plus", tr("Add a device to the canvas"), nullptr, parent),
      canvas_(canvas),
      registry_(std::move(registry)),
      addToCanvas_(std::move(addToCanvas)) {
    setObjectName(QStringLiteral("addToCanvas"));
    connect(this, &QAbstractButton::clicked, this, &AddToCanvasMenu::popUp);
}

AddToCanvasMenu::~AddToCanvasMenu() = default;

QMenu* AddToCanvasMenu::menu() {
    if (menu_) {
        // A menu still on screen may be in the middle of handling an event, so it is deleted
        // later; a hidden one goes at once.
        if (menu_->isVisible())
            menu_->deleteLater();
        else
            delete menu_;
    }
    // The registry's devices, in its order, less those on the canvas.
    const auto& canvas = canvas_.get();
    std::vector<DeviceRecord> addable = registry_->devices();
    addable.erase(std::remove_if(addable.begin(), addable.end(),
                                 [&](const DeviceRecord& device) {
                                     // Without a canvas nothing is left out.
                                     return canvas && canvas->contains(device.udid.text());
                                 }),
                  addable.end());
    const auto groups = DeviceCanvasView::addDeviceGroups(addable);

    // Holds its own copy of the callback; an empty one makes a choice do nothing.
    auto choose = [add = addToCanvas_](const DeviceRecord& device) {
        if (add) add(device.udid.text());
    };
    menu_ = DeviceCanvasView::addDeviceMenu(groups, choose, this);
    if (groups.isEmpty()) menu_->addAction(tr("Every device is on the canvas"))->setEnabled(false);
    return menu_;
}

void AddToCanvasMenu::popUp() {
    menu()->popup(mapToGlobal(QPoint(0, height())));
}

}  // namespace tolvane
