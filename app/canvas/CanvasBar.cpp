#include "canvas/CanvasBar.h"

#include <QtWidgets/QHBoxLayout>

#include "detail/BarGroup.h"

namespace tolvane {

CanvasBar::CanvasBar(const ModelProperty<std::shared_ptr<DeviceCanvas>>& canvas,
                     std::shared_ptr<DeviceRegistry> registry, AddToCanvasMenu::AddToCanvas addToCanvas,
                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("canvasBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* group = new BarGroup(Qt::Horizontal, this);
    add_ = new AddToCanvasMenu(canvas, std::move(registry), std::move(addToCanvas));
    group->add(add_);
    row->addWidget(group);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace tolvane
