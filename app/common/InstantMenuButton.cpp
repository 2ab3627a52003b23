#include "common/InstantMenuButton.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>

#include "common/PopupButtonAccessible.h"

namespace tolvane {

InstantMenuButton::InstantMenuButton(QWidget* parent) : QToolButton(parent) {
    PopupButtonAccessible::cover("tolvane::InstantMenuButton");
    setPopupMode(QToolButton::InstantPopup);
    // An item an assistive tool presses (over the accessibility bus) is
    // triggered with its menu left open, where a click closes it: the menu
    // and the submenus open over it close here as after a click.
    connect(this, &QToolButton::triggered, this, [this] {
        QMenu* shown = menu();
        if (!shown || !shown->isVisible()) return;
        for (QMenu* submenu : shown->findChildren<QMenu*>())
            if (submenu->isVisible()) submenu->hide();
        shown->hide();
    });
}

QSize InstantMenuButton::sizeHint() const {
    QSize size = QToolButton::sizeHint();
    if (toolButtonStyle() != Qt::ToolButtonIconOnly && !text().isEmpty())
        size.rwidth() += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
    return size;
}

QSize InstantMenuButton::minimumSizeHint() const {
    return sizeHint();
}

}  // namespace tolvane
