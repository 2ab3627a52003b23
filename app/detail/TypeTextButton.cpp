#include "detail/TypeTextButton.h"

#include "appmodel/DeviceSession.h"
#include "common/OutsideText.h"
#include "detail/TypeTextPopover.h"

namespace tolvane {

TypeTextButton::TypeTextButton(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : BarButton(
          tr("Type Text"), "keyboard",
          tr("Type text on %1").arg(OutsideText::quoted(session->device().get().name)),
          nullptr, parent),
      session_(std::move(session)) {
    setObjectName(QStringLiteral("typeText"));
    connect(this, &QAbstractButton::clicked, this, [this] { setShowing(!showing_); });
}

void TypeTextButton::setShowing(bool showing) {
    if (showing == showing_) return;
    showing_ = showing;
    if (!showing) {
        if (popover_) popover_->close();
        return;
    }
    // A new popover each time: its text starts afresh.
    QPointer<TypeTextButton> self = this;
    auto* popover = new TypeTextPopover(
        session_,
        [self] {
            if (self) self->showing_ = false;
        },
        this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // A click outside closes it without reaching what is under the pointer,
    // so a click on this button closes it rather than opening it again.
    popover->setAttribute(Qt::WA_NoMouseReplay);
    popover_ = popover;
    popover->adjustSize();
    // To the left of the side bar, level with the button.
    const QPoint anchor = mapToGlobal(QPoint(0, height() / 2));
    popover->move(anchor.x() - popover->width() - 8, anchor.y() - popover->height() / 2);
    popover->show();
}

TypeTextPopover* TypeTextButton::popover() const { return popover_; }

}  // namespace tolvane
