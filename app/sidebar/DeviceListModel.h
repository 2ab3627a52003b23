#pragma once
// The device list as a Qt item model over the registry's records: a device
// that comes, goes or changes touches its own row only.
#include <QtCore/QAbstractListModel>
#include <memory>
#include <vector>

#include "common/MainQueueBridge.h"
#include "devices/DeviceRecord.h"

namespace tolvane {

class DeviceRegistry;

class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { udidRole = Qt::UserRole + 1, subtitleRole };

    explicit DeviceListModel(std::shared_ptr<DeviceRegistry> registry, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a device; -1 when it isn't listed.
    int row(const std::string& udid) const;
    const std::vector<DeviceRecord>& devices() const { return devices_; }

    // Brings the rows in line with a new list: inserts, removes and changes
    // rows one by one, in place.
    void apply(std::vector<DeviceRecord> devices);

  private:
    std::shared_ptr<DeviceRegistry> registry_;
    std::vector<DeviceRecord> devices_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
