#pragma once
// One report in the reports list: the document symbol, the process the
// report is about, and under it, smaller and dimmer, when it was written and
// how large it is. The whole row's tooltip is the report's path.
//
//   list->setItemDelegate(new ReportRow(list));
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtWidgets/QStyledItemDelegate>
#include <chrono>

#include "devicedata/DeviceReport.h"

namespace tolvane {

class ReportRow : public QStyledItemDelegate {
    Q_OBJECT
  public:
    // The list model hands the report's lines to the delegate under these roles.
    enum Role { processRole = Qt::DisplayRole, detailRole = Qt::UserRole + 1, pathRole };

    explicit ReportRow(QObject* parent = nullptr);

    // "<modified> • <size>".
    static QString detailText(const DeviceReport& report);
    // The date with the medium date and time styles, days near today named
    // ("Today", "Yesterday"); `now` decides which day is today.
    static QString dateText(std::chrono::system_clock::time_point date,
                            const QDateTime& now = QDateTime::currentDateTime());

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tolvane
