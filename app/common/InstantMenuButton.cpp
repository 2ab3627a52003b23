#include "common/InstantMenuButton.h"

#include "common/PopupButtonAccessible.h"

namespace tolvane {

InstantMenuButton::InstantMenuButton(QWidget* parent) : QToolButton(parent) {
    PopupButtonAccessible::cover("tolvane::InstantMenuButton");
    setPopupMode(QToolButton::InstantPopup);
}

}  // namespace tolvane
