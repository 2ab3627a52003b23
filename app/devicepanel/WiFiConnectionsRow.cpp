#include "devicepanel/WiFiConnectionsRow.h"

#include <QtCore/QDir>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devicepanel/InfoTabRow.h"

namespace tolvane {

namespace {

std::function<void()>& wifiRowFileManager() {
    static std::function<void()> open;
    return open;
}

void wifiRowOpenFileManager() {
    if (const auto& open = wifiRowFileManager()) {
        open();
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::homePath()));
}

}  // namespace

void WiFiConnectionsRow::setOpenFileManager(std::function<void()> open) {
    wifiRowFileManager() = std::move(open);
}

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
    return tr("Finder's “Show this %1 when on Wi-Fi”: the %1 shows up on Wi-Fi only while it's on.")
        .arg(noun(device));
}

QString WiFiConnectionsRow::explanationText(const DeviceRecord& device) {
    return tr("This %1 connects over USB only. To use Wi-Fi, select it in Finder, turn on “Show this %1 when "
              "on "
              "Wi-Fi” and click Apply.")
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
    openFinder_ = new QPushButton(tr("Open Finder"), explanation_);
    openFinder_->setObjectName(QStringLiteral("openFinder"));
    // A link: the accent colour, no bezel.
    openFinder_->setFlat(true);
    openFinder_->setFont(Theme::font(Theme::TextStyle::callout));
    openFinder_->setCursor(Qt::PointingHandCursor);
    openFinder_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    openFinder_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    Theme::setForeground(openFinder_, Theme::Color::accent);
    QPalette link = openFinder_->palette();
    link.setColor(QPalette::ButtonText, Theme::color(Theme::Color::accent));
    openFinder_->setPalette(link);
    connect(openFinder_, &QPushButton::clicked, this, [] { wifiRowOpenFileManager(); });
    block->addWidget(openFinder_, 0, Qt::AlignLeft);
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
    row_->setToolTip(OutsideText::toolTip(helpText(device_)));
    explanationLabel_->setText(explanationText(device_));
    explanation_->setVisible(needsFinder);
}

}  // namespace tolvane
