#pragma once
// The Build tab's list of projects as rows of an item model: each project
// with its folder, date and the mark of its app on the device on show, and
// section titles by kind while no device is on show.
//
//   auto* rows = new BuildProjectList(list);
//   rows->setRows(std::move(made));
#include <QtCore/QAbstractListModel>
#include <QtCore/QString>
#include <optional>
#include <string>
#include <vector>

#include "build/BuildProject.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

// The listed projects as rows, with section titles while no device is on show.
class BuildProjectList : public QAbstractListModel {
    Q_OBJECT
  public:
    struct Row {
        std::optional<BuildProject> project;  // none: a section title
        QString title;
        std::optional<DeviceCtl::AppInfo> installed;
        std::optional<std::string> deviceName;
        QString date;
        bool operator==(const Row&) const = default;
    };

    explicit BuildProjectList(QObject* parent) : QAbstractListModel(parent) {}
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    // The row of the project with that path; -1 when none.
    int rowOf(const std::string& path) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<Row> rows_;
};

}  // namespace tolvane
