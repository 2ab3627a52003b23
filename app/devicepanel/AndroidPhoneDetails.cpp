#include "devicepanel/AndroidPhoneDetails.h"

#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "devices/DeviceRecord.h"
#include "devicepanel/InfoTabRow.h"

namespace tolvane {

namespace {

using PhoneState = AndroidPhone::State;

bool androidDetailsAny(const AndroidPhone& phone, bool usb, PhoneState state) {
    for (const auto& link : phone.links)
        if (link.isUSB == usb && link.state == state) return true;
    return false;
}

QString androidDetailsWhole(double value) {
    return QString::number(static_cast<long long>(std::trunc(value)));
}

}  // namespace

std::optional<QString> AndroidPhoneDetails::manufacturerText(const AndroidPhone& phone) {
    const auto& maker = phone.manufacturer ? phone.manufacturer : phone.usbVendor;
    if (!maker) return std::nullopt;
    return QString::fromStdString(AndroidPhone::capitalizedBrand(*maker));
}

QString AndroidPhoneDetails::connectionText(const AndroidPhone& phone) {
    if (phone.links.empty()) return tr("Offline", "Info pane: the Android phone's connection");
    const bool usbOnline = androidDetailsAny(phone, true, PhoneState::online);
    const bool wifiOnline = androidDetailsAny(phone, false, PhoneState::online);
    if (wifiOnline && !usbOnline) return QStringLiteral("Wi-Fi");
    if (!usbOnline) {
        const QString link = phone.isUSB() ? QStringLiteral("USB") : QStringLiteral("Wi-Fi");
        QString state;
        if (auto issue = phone.issue())
            state = QString::fromStdString(issue->label(DeviceRecord(phone)).localized);
        else
            state = tr("connecting", "Info pane: the Android phone's link, as in \"Wi-Fi (connecting)\"");
        return tr("%1 (%2)", "Info pane: a link and its state, as in \"Wi-Fi (connecting)\"")
            .arg(link, state);
    }
    if (androidDetailsAny(phone, false, PhoneState::unauthorized))
        return tr("USB · Wi-Fi: tap Allow on the phone");
    if (wifiOnline) return tr("USB and Wi-Fi");
    if (!phone.hasWiFiLink() || phone.hasUsableWiFiLink()) return QStringLiteral("USB");
    return tr("USB · Wi-Fi offline");
}

QString AndroidPhoneDetails::displayText(const AndroidDisplay& display) {
    QStringList parts;
    parts << androidDetailsWhole(display.pixels.width) + QStringLiteral("×") +
                 androidDetailsWhole(display.pixels.height);
    parts << QString::number(display.density) + QStringLiteral(" dpi");
    if (display.refreshRate && *display.refreshRate > 0)
        parts << QString::number(std::lround(*display.refreshRate)) + QStringLiteral(" Hz");
    return parts.join(QStringLiteral(" · "));
}

AndroidPhoneDetails::AndroidPhoneDetails(AndroidPhone phone, QWidget* parent)
    : QWidget(parent), phone_(std::move(phone)) {
    setObjectName(QStringLiteral("androidPhoneDetails"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    manufacturer_ = new InfoTabRow(tr("Manufacturer"), this);
    connection_ = new InfoTabRow(tr("Connection"), this);
    wifi_ = new InfoTabRow(QStringLiteral("Wi-Fi"), this);
    wifi_->setLabel(tr("Wi-Fi"));
    wifi_->setSelectableCaption();
    display_ = new InfoTabRow(tr("Display"), this);
    for (auto* row : {manufacturer_, connection_, wifi_, display_}) column->addWidget(row);
    refresh();
}

void AndroidPhoneDetails::setPhone(AndroidPhone phone) {
    if (phone == phone_) return;
    phone_ = std::move(phone);
    refresh();
}

void AndroidPhoneDetails::refresh() {
    const auto maker = manufacturerText(phone_);
    manufacturer_->setVisible(maker.has_value());
    if (maker) manufacturer_->setValue(*maker);
    connection_->setValue(connectionText(phone_));
    const auto serial = phone_.wifiSerial();
    wifi_->setVisible(serial.has_value());
    if (serial) wifi_->setValue(QString::fromStdString(*serial));
    display_->setVisible(phone_.display.has_value());
    if (phone_.display) display_->setValue(displayText(*phone_.display));
}

}  // namespace tolvane
