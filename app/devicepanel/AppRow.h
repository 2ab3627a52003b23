#pragma once
// One row of the apps list: the icon, the app's name over its bundle
// identifier (cut at its start, so the distinctive end stays), and the
// version at the trailing edge when the app has one. The row's tooltip is
// the whole bundle identifier.
#include <QtWidgets/QStyledItemDelegate>

namespace tolvane {

class AppRow : public QStyledItemDelegate {
    Q_OBJECT
  public:
    // Item roles the list model answers for each app.
    enum Role {
        bundleIDRole = Qt::UserRole + 1,
        versionRole,
        iconRole,  // the icon file's path as text; empty for none
    };

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tolvane
