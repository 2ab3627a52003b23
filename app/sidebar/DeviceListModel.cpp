/*
 * Holds a copy of the registry's device records and shows it to Qt views as a flat list. The
 * constructor takes the first copy directly; after that, either of the two registry signals runs
 * apply() with a fresh list. apply() turns the difference into single-row removals, moves, inserts
 * and changes, so views needn't reset. Reads through data() and row() go to the copy, not to the
 * registry.
 */
#include "sidebar/DeviceListModel.h"

#include <algorithm>

#include "registry/DeviceRegistry.h"

namespace tolvane {

DeviceListModel::DeviceListModel(std::shared_ptr<DeviceRegistry> registry, QObject* parent)
    : QAbstractListModel(parent), registry_(std::move(registry)) {
    // Without a registry the model stays empty and watches nothing.
    if (!registry_) return;
    devices_ = registry_->devices();
    // The callbacks capture a weak pointer, so they hold no share of the registry themselves and
    // do nothing once it is gone.
    std::weak_ptr<DeviceRegistry> weak = registry_;
    watch_.on(registry_->allDevicesChanged(), [this, weak] {
        if (auto registry = weak.lock()) apply(registry->devices());
    });
    watch_.on(registry_->removedDevicesChanged(), [this, weak] {
        if (auto registry = weak.lock()) apply(registry->devices());
    });
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(devices_.size());
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& device = devices_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return QString::fromStdString(device.name);
        case Qt::ToolTipRole:
        case subtitleRole: return QString::fromStdString(device.subtitle());
        case udidRole: return QString::fromStdString(device.udid);
        default: return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names[udidRole] = "udid";
    names[subtitleRole] = "subtitle";
    return names;
}

int DeviceListModel::row(const std::string& udid) const {
    for (std::size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].udid == udid) return static_cast<int>(i);
    return -1;
}

void DeviceListModel::apply(std::vector<DeviceRecord> next) {
    // Rows gone from the new list leave first, then the new list is walked
    // in order: a row in place is changed, a row further down is moved up,
    // a new device is inserted.
    for (int i = static_cast<int>(devices_.size()) - 1; i >= 0; --i) {
        // Going from the last row up keeps the indexes still to be visited valid: an erase shifts
        // only the rows after it.
        const auto& udid = devices_[static_cast<std::size_t>(i)].udid;
        const bool kept = std::any_of(next.begin(), next.end(), [&](const DeviceRecord& d) { return d.udid == udid; });
        if (kept) continue;
        beginRemoveRows({}, i, i);
        devices_.erase(devices_.begin() + i);
        endRemoveRows();
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
        const int at = static_cast<int>(i);
        if (i < devices_.size() && devices_[i].udid == next[i].udid) {
            if (!(devices_[i] == next[i])) {
                devices_[i] = next[i];
                Q_EMIT dataChanged(index(at), index(at));
            }
            continue;
        }
        const int from = row(next[i].udid);
        // Rows before `at` already match the new list, so a known device is found further down.
        // With rows A, B, C and the new list C, A, D: B is removed, C moves from 1 to 0, A is then
        // in place and D is inserted at 2. A udid listed twice is found before `at` the second
        // time and gets a row of its own.
        if (from > at) {
            beginMoveRows({}, from, from, {}, at);
            auto moved = std::move(devices_[static_cast<std::size_t>(from)]);
            devices_.erase(devices_.begin() + from);
            devices_.insert(devices_.begin() + at, std::move(moved));
            endMoveRows();
            // The move carried the old record along, and its fields may have changed as well.
            if (!(devices_[i] == next[i])) {
                devices_[i] = next[i];
                Q_EMIT dataChanged(index(at), index(at));
            }
            continue;
        }
        beginInsertRows({}, at, at);
        devices_.insert(devices_.begin() + at, next[i]);
        endInsertRows();
    }
}

}  // namespace tolvane
