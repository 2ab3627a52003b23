#pragma once
// The main window's sidebar: the device list with its filter field. The
// selection is the app model's: choosing a row selects the device there,
// and a selection made elsewhere shows here.
#include <QtWidgets/QWidget>
#include <memory>

#include "common/MainQueueBridge.h"

class QLineEdit;
class QListView;
class QSortFilterProxyModel;

namespace tolvane {

class AppModel;
class DeviceListModel;

class SidebarView : public QWidget {
    Q_OBJECT
  public:
    explicit SidebarView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    QLineEdit* filterField() const { return filter_; }
    QListView* list() const { return list_; }
    DeviceListModel* devices() const { return devices_; }
    // Puts the keyboard focus into the filter field.
    void focusFilter();

  private:
    void showSelection();

    std::shared_ptr<AppModel> model_;
    DeviceListModel* devices_ = nullptr;
    QSortFilterProxyModel* filtered_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QListView* list_ = nullptr;
    bool showingSelection_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
