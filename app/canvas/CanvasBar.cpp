#include "canvas/CanvasBar.h"

#include <QtWidgets/QHBoxLayout>

#include "canvas/AddToCanvasMenu.h"
#include "detail/BarGroup.h"

namespace tolvane {

CanvasBar::CanvasBar(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("canvasBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* group = new BarGroup(Qt::Horizontal, this);
    add_ = new AddToCanvasMenu(std::move(model));
    group->add(add_);
    row->addWidget(group);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace tolvane
