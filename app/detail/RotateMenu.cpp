/*
 * Runs a split tool button: the main part turns the device a quarter turn, the arrow opens a menu
 * of orientations. `turnsRight` decides the direction for the click, icon, key and tooltip alike,
 * so what the button announces is what a click does.
 */
#include "detail/RotateMenu.h"

#include <QtWidgets/QMenu>

#include "appmodel/DeviceSession.h"
#include "common/BarButtonStyle.h"
#include "common/CommandKeys.h"
#include "common/Icons.h"
#include "detail/OrientationItems.h"

namespace tolvane {

RotateMenu::RotateMenu(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QToolButton(parent), session_(std::move(session)) {
    // Keeps the two parts separate: the menu opens from the arrow only, and `clicked` stays free
    // for the quarter turn.
    setPopupMode(QToolButton::MenuButtonPopup);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(BarButtonStyle::symbolSize, BarButtonStyle::symbolSize));
    setContentsMargins(4, 0, 4, 0);
    setAccessibleName(tr("Rotate"));
    auto* menu = new QMenu(this);
    setMenu(menu);
    // The items follow the turns and orientations of the moment it opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { OrientationItems::fill(menu, session_); });
    // The direction is worked out at the click, not remembered from the last `refresh`.
    connect(this, &QToolButton::clicked, this, [this] {
        if (turnsRight())
            session_->rotateRight();
        else
            session_->rotateLeft();
    });
    // Both values feed `turnsRight`, and the device also picks the tooltip's wording, so a change
    // of either needs a refresh.
    watch_.on(session_->foldPosture().changed(), [this] { refresh(); });
    watch_.on(session_->device().changed(), [this] { refresh(); });
    refresh();
}

bool RotateMenu::turnsRight() const {
    // Both conditions count: a physical device that reports a fold posture still turns left.
    return session_->device().get().isSimulator() && session_->foldPosture().get().has_value();
}

void RotateMenu::refresh() {
    const bool right = turnsRight();
    setIcon(Icons::symbol(right ? "rotate.right" : "rotate.left"));
    // The Device menu's key for the turn a click makes.
    const QString key = keyText(right ? rotateRightKey() : rotateLeftKey());
    // Tested before the platform, as the notes on auto-rotate and lying flat belong to the left
    // turn only.
    if (right)
        setToolTip(tr("Rotate right (%1)").arg(key));
    else if (session_->device().get().isAndroid())
        setToolTip(tr("Rotate a quarter turn to the left (%1; auto-rotate goes off). Apps that only draw portrait "
                      "stay upright.")
                       .arg(key));
    else
        setToolTip(tr("Rotate a quarter turn to the left (%1). iOS keeps a turn only while the device lies flat.")
                       .arg(key));
}

}  // namespace tolvane
