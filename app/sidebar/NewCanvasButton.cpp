#include "sidebar/NewCanvasButton.h"

#include <QtWidgets/QMenu>

#include "devices/DeviceRecord.h"
#include "sidebar/AddMenuEntries.h"
#include "sidebar/MenuEntryItem.h"

namespace tolvane {

QAction* NewCanvasButton::add(QMenu* menu, const std::optional<DeviceRecord>& suggested,
                              std::function<void()> newCanvas) {
    // The line and the new canvas follow the same suggestion.
    const auto line = AddMenuEntries::newCanvasSubtitle(suggested);
    auto* item =
        MenuEntryItem::add(menu, QIcon(), tr("New Canvas"), line ? QString::fromStdString(*line) : QString());
    connect(item, &QAction::triggered, menu, std::move(newCanvas));
    return item;
}

}  // namespace tolvane
