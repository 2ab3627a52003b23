#include "sidebar/SidebarView.h"

#include <QtCore/QSortFilterProxyModel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/AppModel.h"
#include "sidebar/DeviceListModel.h"

namespace tolvane {

SidebarView::SidebarView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    devices_ = new DeviceListModel(model_->registry(), this);
    filtered_ = new QSortFilterProxyModel(this);
    filtered_->setSourceModel(devices_);
    filtered_->setFilterCaseSensitivity(Qt::CaseInsensitive);

    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(tr("Filter"));
    filter_->setClearButtonEnabled(true);
    filter_->setAccessibleName(tr("Filter Devices"));
    connect(filter_, &QLineEdit::textChanged, filtered_, &QSortFilterProxyModel::setFilterFixedString);

    list_ = new QListView(this);
    list_->setModel(filtered_);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAccessibleName(tr("Devices"));
    list_->setUniformItemSizes(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(filter_);
    layout->addWidget(list_, 1);

    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (showingSelection_ || !current.isValid()) return;
        const auto udid = current.data(DeviceListModel::udidRole).toString().toStdString();
        if (model_->selectedUDID().get() != udid) model_->select(udid);
    });
    connect(devices_, &QAbstractItemModel::rowsInserted, this, [this] { showSelection(); });
    connect(devices_, &QAbstractItemModel::rowsMoved, this, [this] { showSelection(); });
    watch_.on(model_->selectedUDID().changed(), [this] { showSelection(); });
    showSelection();
}

void SidebarView::showSelection() {
    const auto& selected = model_->selectedUDID().get();
    const int row = selected ? devices_->row(*selected) : -1;
    const QModelIndex index = row >= 0 ? filtered_->mapFromSource(devices_->index(row)) : QModelIndex();
    if (list_->currentIndex() == index) return;
    showingSelection_ = true;
    if (index.isValid())
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        list_->selectionModel()->clearSelection();
    showingSelection_ = false;
}

void SidebarView::focusFilter() {
    filter_->setFocus(Qt::ShortcutFocusReason);
    filter_->selectAll();
}

}  // namespace tolvane
