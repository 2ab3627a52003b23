#pragma once
// Whether a real Apple device also shows up over Wi-Fi, in the Info tab's
// "Device" section; when only the desktop's per-device option can turn it
// on, how to do that, with a button that opens the file manager.
//
//   auto* row = new WiFiConnectionsRow(record, WiFiConnections::needsFinder, this);
//   row->setState(record, *record.wifiConnections(model->nativeTransport().get()));
#include <QtWidgets/QWidget>
#include <functional>

#include "devices/DeviceRecord.h"
#include "devices/WiFiConnections.h"

class QLabel;
class QPushButton;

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

    // Opens the desktop's file manager; none: the home folder through the
    // desktop. Failures go unreported either way.
    static void setOpenFileManager(std::function<void()> open);

    InfoTabRow* row() const { return row_; }
    // Shown only while the state needs the user's hand.
    QWidget* explanation() const { return explanation_; }
    QLabel* explanationLabel() const { return explanationLabel_; }
    QPushButton* openFinderButton() const { return openFinder_; }

  private:
    void refresh();

    DeviceRecord device_;
    WiFiConnections state_;
    InfoTabRow* row_;
    QWidget* explanation_;
    QLabel* explanationLabel_;
    QPushButton* openFinder_;
};

}  // namespace tolvane
