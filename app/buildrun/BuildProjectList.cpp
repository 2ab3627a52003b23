#include "buildrun/BuildProjectList.h"

#include "buildrun/BuildProjectRow.h"
#include "common/OutsideText.h"

namespace tolvane {

void BuildProjectList::setRows(std::vector<Row> rows) {
    if (rows == rows_) return;
    if (rows.size() == rows_.size()) {
        bool sameProjects = true;
        for (std::size_t i = 0; i < rows.size() && sameProjects; ++i)
            sameProjects = rows[i].project == rows_[i].project && rows[i].title == rows_[i].title;
        if (sameProjects) {
            // Only the marks or dates changed: the selection stays.
            rows_ = std::move(rows);
            Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
            return;
        }
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int BuildProjectList::rowOf(const std::string& path) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].project && rows_[i].project->path == path) return static_cast<int>(i);
    return -1;
}

int BuildProjectList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant BuildProjectList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    if (!row.project) {
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return row.title;
            case BuildProjectRow::headerRole:
                return true;
            default:
                return {};
        }
    }
    const auto& project = *row.project;
    switch (role) {
        // A project's name and folder are the user's files' names: drawn
        // and read with their controls written out, isolates too, as the
        // pane's error line writes a folder's name.
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case BuildProjectRow::nameRole:
            return OutsideText::writtenOut(project.name);
        case Qt::AccessibleDescriptionRole:
        case BuildProjectRow::folderRole:
            return OutsideText::writtenOut(project.displayFolder());
        case BuildProjectRow::dateRole:
            return row.date;
        case Qt::ToolTipRole:
            return OutsideText::toolTip(QString::fromStdString(project.path));
        case BuildProjectRow::pathRole:
            return QString::fromStdString(project.path);
        case BuildProjectRow::badgeHelpRole:
            return row.installed ? BuildProjectRow::badgeHelp(*row.installed, row.deviceName) : QString();
        case Qt::DecorationRole:
            return BuildProjectRow::projectIcon(project);
        case BuildProjectRow::headerRole:
            return false;
        default:
            return {};
    }
}

Qt::ItemFlags BuildProjectList::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    if (!rows_[static_cast<std::size_t>(index.row())].project) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace tolvane
