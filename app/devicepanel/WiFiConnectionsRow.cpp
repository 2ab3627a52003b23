#include "devicepanel/WiFiConnectionsRow.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devicepanel/InfoTabRow.h"

namespace tolvane {

QString WiFiConnectionsRow::noun(const DeviceRecord& device) {
    return device.isIPad() ? QStringLiteral("iPad") : QStringLiteral("iPhone");
}

QString WiFiConnectionsRow::valueText(WiFiConnections state) {
    switch (state) {
        case WiFiConnections::on:
            return tr("On");
        case WiFiConnections::turningOn:
            return tr("Turning On…");
        case WiFiConnections::off:
        case WiFiConnections::needsFinder:
            break;
    }
    return tr("Off");
}

QString WiFiConnectionsRow::helpText(const DeviceRecord& device) {
    return tr("Whether the %1 also shows up on Wi-Fi. Tolvane turns its Wi-Fi connections on when it is plugged in over USB.")
        .arg(noun(device));
}

QString WiFiConnectionsRow::explanationText(const DeviceRecord& device) {
    return tr("This %1 connects over USB only: Tolvane couldn't turn on its Wi-Fi connections. Unlock it, then "
              "unplug it and plug it in again to try once more.")
        .arg(noun(device));
}

WiFiConnectionsRow::WiFiConnectionsRow(DeviceRecord device, WiFiConnections state, QWidget* parent)
    : QWidget(parent), device_(std::move(device)), state_(state) {
    setObjectName(QStringLiteral("wifiConnectionsRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    row_ = new InfoTabRow(tr("Wi-Fi Connections"), this);
    column->addWidget(row_);

    explanation_ = new QWidget(this);
    explanation_->setObjectName(QStringLiteral("explanation"));
    auto* block = new QVBoxLayout(explanation_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    explanationLabel_ = new QLabel(explanation_);
    explanationLabel_->setWordWrap(true);
    explanationLabel_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(explanationLabel_, Theme::Color::secondary);
    block->addWidget(explanationLabel_);
    column->addWidget(explanation_);
    refresh();
}

void WiFiConnectionsRow::setState(DeviceRecord device, WiFiConnections state) {
    device_ = std::move(device);
    state_ = state;
    refresh();
}

void WiFiConnectionsRow::refresh() {
    const bool needsFinder = state_ == WiFiConnections::needsFinder;
    row_->setValue(valueText(state_));
    // The warning and its text share the orange.
    const QColor orange = Theme::color(Theme::Color::orange);
    row_->setValueSymbol(needsFinder ? Icons::symbol("exclamationmark.triangle.fill", orange) : QIcon());
    QPalette palette = row_->value()->palette();
    palette.setColor(QPalette::WindowText,
                     needsFinder ? orange : row_->palette().color(QPalette::WindowText));
    row_->value()->setPalette(palette);
    OutsideText::setToolTip(row_, helpText(device_));
    explanationLabel_->setText(explanationText(device_));
    explanation_->setVisible(needsFinder);
}

}  // namespace tolvane
