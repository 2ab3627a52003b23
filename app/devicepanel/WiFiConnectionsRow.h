#pragma once
// Whether a real Apple device also shows up over Wi-Fi, in the Info tab's
// "Device" section; when Tolvane couldn't turn it on, what the user can do.
//
//   auto* row = new WiFiConnectionsRow(record, WiFiConnections::needsFinder, this);
//   row->setState(record, *record.wifiConnections(model->nativeTransport().get()));
#include <QtWidgets/QWidget>

#include "devices/DeviceRecord.h"
#include "devices/WiFiConnections.h"

class QLabel;

namespace tolvane {

class InfoTabRow;

class WiFiConnectionsRow : public QWidget {
    Q_OBJECT
  public:
    WiFiConnectionsRow(DeviceRecord device, WiFiConnections state, QWidget* parent = nullptr);

    void setState(DeviceRecord device, WiFiConnections state);
    const DeviceRecord& device() const { return device_; }
    WiFiConnections state() const { return state_; }

    // "iPad" for an iPad, "iPhone" for any other device.
    static QString noun(const DeviceRecord& device);
    static QString valueText(WiFiConnections state);
    static QString helpText(const DeviceRecord& device);
    static QString explanationText(const DeviceRecord& device);

    InfoTabRow* row() const { return row_; }
    // Shown only while the state needs the user's hand.
    QWidget* explanation() const { return explanation_; }
    QLabel* explanationLabel() const { return explanationLabel_; }

  private:
    void refresh();

    DeviceRecord device_;
    WiFiConnections state_;
    InfoTabRow* row_;
    QWidget* explanation_;
    QLabel* explanationLabel_;
};

}  // namespace tolvane
