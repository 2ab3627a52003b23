#pragma once
// The Info tab's rows for a real Android phone, in place of the connection
// rows other devices get: its maker, how it is reached (USB, Wi-Fi, both,
// or what is missing), its Wi-Fi serial and its display.
//
//   auto* details = new AndroidPhoneDetails(*record.androidPhone, this);
//   details->setPhone(*newer.androidPhone);
#include <QtWidgets/QWidget>
#include <optional>

#include "catalog/AndroidDisplay.h"
#include "devices/AndroidPhone.h"

namespace tolvane {

class InfoTabRow;

class AndroidPhoneDetails : public QWidget {
    Q_OBJECT
  public:
    explicit AndroidPhoneDetails(AndroidPhone phone, QWidget* parent = nullptr);

    void setPhone(AndroidPhone phone);
    const AndroidPhone& phone() const { return phone_; }

    // The maker tidied, from the manufacturer or else the USB vendor.
    static std::optional<QString> manufacturerText(const AndroidPhone& phone);
    static QString connectionText(const AndroidPhone& phone);
    // "1080×2400 · 420 dpi · 120 Hz".
    static QString displayText(const AndroidDisplay& display);

    InfoTabRow* manufacturerRow() const { return manufacturer_; }
    InfoTabRow* connectionRow() const { return connection_; }
    InfoTabRow* wifiRow() const { return wifi_; }
    InfoTabRow* displayRow() const { return display_; }

  private:
    void refresh();

    AndroidPhone phone_;
    InfoTabRow* manufacturer_;
    InfoTabRow* connection_;
    InfoTabRow* wifi_;
    InfoTabRow* display_;
};

}  // namespace tolvane
