/*
 * Keeps a one-line notice in step with a property that may hold a departed device. The constructor
 * builds the row once, then refresh() sets both text and visibility from the property, at the
 * start and on each reported change. The button only runs the given callback; the notice goes away
 * once the property is empty and says so.
 */
#include "shell/DepartedDeviceNotice.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

DepartedDeviceNotice::DepartedDeviceNotice(const Departed& departed, std::function<void()> dismiss, QWidget* parent)
    : QFrame(parent), departed_(departed) {
    setObjectName(QStringLiteral("departedDeviceNotice"));
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 6, 6);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::symbol("cable.connector.slash", Theme::color(Theme::Color::orange)).pixmap(16, 16));
    row->addWidget(icon);
    line_ = new OutsideTextLabel(this);
    line_->setFont(Theme::font(Theme::TextStyle::callout));
    row->addWidget(line_, 1);
    dismiss_ = new QToolButton(this);
    dismiss_->setIcon(Icons::symbol("xmark"));
    dismiss_->setAutoRaise(true);
    dismiss_->setToolTip(tr("Dismiss"));
    dismiss_->setAccessibleName(tr("Dismiss"));
    row->addWidget(dismiss_);
    connect(dismiss_, &QToolButton::clicked, this, [dismiss = std::move(dismiss)] { dismiss(); });

    // The direct call gives the notice its starting state, hidden if no device has departed,
    // without waiting for a change.
    watch_.on(departed_.changed(), [this] { refresh(); });
    refresh();
}

// isHidden() tells of this widget's own state, so the text is reported even while the parent
// window isn't on screen yet.
QString DepartedDeviceNotice::text() const { return isHidden() ? QString() : line_->outsideText(); }

void DepartedDeviceNotice::refresh() {
    const auto& departed = departed_.get();
    if (!departed) {
        hide();
        line_->setOutsideText(QString());
        setAccessibleName(QString());
        return;
    }
    // Worded around the device's own name, which is shown as text.
    const QString text =
        tr("%1 disconnected. Reconnect it to continue.").arg(OutsideText::quoted(departed->name));
    line_->setOutsideText(text);
    setAccessibleName(text);
    show();
}

}  // namespace tolvane
