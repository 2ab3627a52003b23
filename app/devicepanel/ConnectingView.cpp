/*
 * Builds the column of spinner, sentence and hint once; later changes rewrite the sentence and the
 * hint's UDID from device_. The constructor and setDevice() share refresh() for that, while the
 * window's title is written when the view is shown, or at once when the device changes under a
 * visible view.
 */
#include "devicepanel/ConnectingView.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devicepanel/SlowConnectingHint.h"

namespace tolvane {

ConnectingView::ConnectingView(std::function<void(const std::string& udid)> reconnect, DeviceRecord device,
                               QWidget* parent)
    : QWidget(parent), reconnect_(std::move(reconnect)), device_(std::move(device)) {
    setObjectName(QStringLiteral("connectingView"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* spinner = new QProgressBar(this);
    spinner->setRange(0, 0);  // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setFont(Theme::font(Theme::TextStyle::body));
    Theme::setForeground(message_, Theme::Color::secondary);
    column->addWidget(message_, 0, Qt::AlignHCenter);
    hint_ = new SlowConnectingHint(reconnect_, device_.udid.text(), this);
    column->addWidget(hint_, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);
    // Comes last because it writes through message_ and hint_, which are null until created above.
    refresh();
}

void ConnectingView::setDevice(DeviceRecord device) {
    device_ = std::move(device);
    refresh();
    // A hidden view leaves the window's title alone; showEvent() writes it later from the record
    // stored here.
    if (isVisible()) titleWindow();
}

void ConnectingView::refresh() {
    message_->setText(tr("Connecting to %1…").arg(OutsideText::quoted(device_.name)));
    hint_->setUDID(device_.udid.text());
}

void ConnectingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    titleWindow();
}

void ConnectingView::titleWindow() {
    // On Linux the window's subtitle goes after its title.
    const QString subtitle = OutsideText::quoted(device_.subtitle());
    // With name A and subtitle B the title reads "A — B", each as quoted() returns it; an empty
    // subtitle drops the dash too.
    window()->setWindowTitle(OutsideText::quoted(device_.name) +
                             (subtitle.isEmpty() ? QString() : QStringLiteral(" — ") + subtitle));
}

}  // namespace tolvane
