#include "common/ModelMenuItem.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

namespace tolvane {

QAction* modelMenuItem(QMenu* menu, const QString& title, const std::shared_ptr<AppModel>& model,
                       std::function<void(AppModel&)> action) {
    QAction* item = menu->addAction(title);
    std::weak_ptr<AppModel> weak = model;
    QObject::connect(item, &QAction::triggered, menu, [weak, action = std::move(action)] {
        if (auto held = weak.lock()) action(*held);
    });
    return item;
}

}  // namespace tolvane
