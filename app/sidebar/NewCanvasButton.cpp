#include "sidebar/NewCanvasButton.h"

#include <QtWidgets/QMenu>

#include "appmodel/AppModel.h"
#include "devices/DeviceRecord.h"
#include "sidebar/AddMenuEntries.h"
#include "sidebar/MenuEntryItem.h"

namespace tolvane {

QAction* NewCanvasButton::add(QMenu* menu, const std::shared_ptr<AppModel>& model) {
    // The line and the new canvas follow the same suggestion.
    const auto line = AddMenuEntries::newCanvasSubtitle(model->suggestedCanvasDevice());
    auto* item =
        MenuEntryItem::add(menu, QIcon(), tr("New Canvas"), line ? QString::fromStdString(*line) : QString());
    connect(item, &QAction::triggered, menu, [model] { model->newCanvas(); });
    return item;
}

}  // namespace tolvane
