#include "canvas/AddToCanvasMenu.h"

#include <QtWidgets/QMenu>
#include <algorithm>
#include <vector>

#include "appmodel/AppModel.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvasView.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

AddToCanvasMenu::AddToCanvasMenu(std::shared_ptr<AppModel> model, QWidget* parent)
    : BarButton(tr("Add Device"), "plus", tr("Add a device to the canvas"), nullptr, parent),
      model_(std::move(model)) {
    setObjectName(QStringLiteral("addToCanvas"));
    connect(this, &QAbstractButton::clicked, this, &AddToCanvasMenu::popUp);
}

AddToCanvasMenu::~AddToCanvasMenu() = default;

QMenu* AddToCanvasMenu::menu() {
    if (menu_) {
        if (menu_->isVisible())
            menu_->deleteLater();
        else
            delete menu_;
    }
    // The registry's devices, in its order, less those on the canvas.
    const auto& canvas = model_->canvas().get();
    std::vector<DeviceRecord> addable = model_->registry()->devices();
    addable.erase(
        std::remove_if(addable.begin(), addable.end(),
                       [&](const DeviceRecord& device) { return canvas && canvas->contains(device.udid); }),
        addable.end());
    const auto groups = DeviceCanvasView::addDeviceGroups(addable);

    std::weak_ptr<AppModel> weakModel = model_;
    auto choose = [weakModel](const DeviceRecord& device) {
        // Onto the canvas shown when it is chosen; the model selects the
        // device and brings its tile into view.
        if (auto model = weakModel.lock()) model->addToCanvas(device.udid);
    };
    menu_ = DeviceCanvasView::addDeviceMenu(groups, choose, this);
    if (groups.isEmpty()) menu_->addAction(tr("Every device is on the canvas"))->setEnabled(false);
    return menu_;
}

void AddToCanvasMenu::popUp() {
    menu()->popup(mapToGlobal(QPoint(0, height())));
}

}  // namespace tolvane
