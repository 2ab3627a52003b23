#include "sidebar/SidebarListModel.h"

#include <QtWidgets/QWidget>
#include <algorithm>

#include "canvas/DeviceCanvas.h"
#include "common/OutsideText.h"

namespace tolvane {

// A section's own index has internal id 0; a row's is its section plus one.
SidebarListModel::SidebarListModel(QObject* parent) : QAbstractItemModel(parent) {}

QModelIndex SidebarListModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row < sectionCount ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0) return {};
    const auto& rows = sections_[static_cast<std::size_t>(parent.row())];
    if (row >= static_cast<int>(rows.size())) return {};
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex SidebarListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int SidebarListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return sectionCount;
    if (parent.internalId() != 0) return 0;
    return static_cast<int>(sections_[static_cast<std::size_t>(parent.row())].size());
}

const SidebarListModel::Entry* SidebarListModel::entry(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0) return nullptr;
    const auto& rows = sections_[static_cast<std::size_t>(index.internalId() - 1)];
    if (index.row() >= static_cast<int>(rows.size())) return nullptr;
    return &rows[static_cast<std::size_t>(index.row())];
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::AccessibleDescriptionRole || (role == Qt::AccessibleTextRole && !entry(index))) {
        QWidget* shown = rowWidget && index.isValid() ? rowWidget(index) : nullptr;
        if (!shown) return {};
        return role == Qt::AccessibleTextRole ? shown->accessibleName() : shown->accessibleDescription();
    }
    const auto* row = entry(index);
    if (!row) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // A device's or a canvas's name, read out and shown as text.
            return OutsideText::isolated(row->title);
        case tagRole:
            return QString::fromStdString(row->tag);
        default:
            return {};
    }
}

QVariant SidebarListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
        return tr("Devices");
    return QAbstractItemModel::headerData(section, orientation, role);
}

Qt::ItemFlags SidebarListModel::flags(const QModelIndex& index) const {
    const auto* row = entry(index);
    if (!row) return Qt::ItemIsEnabled;
    return row->selectable() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

QModelIndex SidebarListModel::sectionIndex(Section section) const {
    return index(static_cast<int>(section), 0);
}

const std::vector<SidebarListModel::Entry>& SidebarListModel::entries(Section section) const {
    return sections_[static_cast<std::size_t>(section)];
}

QModelIndex SidebarListModel::find(const std::string& tag) const {
    for (int s = 0; s < sectionCount; ++s) {
        const auto& rows = sections_[static_cast<std::size_t>(s)];
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].tag == tag) return index(static_cast<int>(i), 0, index(s, 0));
    }
    return {};
}

void SidebarListModel::apply(Section section, std::vector<Entry> next) {
    auto& rows = sections_[static_cast<std::size_t>(section)];
    const QModelIndex parent = sectionIndex(section);
    const auto rowOf = [&](const std::string& tag) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].tag == tag) return static_cast<int>(i);
        return -1;
    };
    // Rows gone from the new list leave first, then the new list is walked
    // in order: a row in place is changed, a row further down is moved up,
    // a new one is inserted.
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
        const auto& tag = rows[static_cast<std::size_t>(i)].tag;
        if (std::any_of(next.begin(), next.end(), [&](const Entry& e) { return e.tag == tag; })) continue;
        beginRemoveRows(parent, i, i);
        rows.erase(rows.begin() + i);
        endRemoveRows();
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
        const int at = static_cast<int>(i);
        if (i >= rows.size() || rows[i].tag != next[i].tag) {
            const int from = rowOf(next[i].tag);
            if (from > at) {
                beginMoveRows(parent, from, from, parent, at);
                auto moved = std::move(rows[static_cast<std::size_t>(from)]);
                rows.erase(rows.begin() + from);
                rows.insert(rows.begin() + at, std::move(moved));
                endMoveRows();
            } else {
                beginInsertRows(parent, at, at);
                rows.insert(rows.begin() + at, next[i]);
                endInsertRows();
                continue;
            }
        }
        if (!(rows[i] == next[i])) {
            rows[i] = next[i];
            Q_EMIT dataChanged(index(at, 0, parent), index(at, 0, parent));
        }
    }
}

}  // namespace tolvane
