#pragma once
// The inspector's Reports tab: the report files of the selected device, one
// kind at a time (crashes, spins, logs, diagnostics), read through the
// app's device-files service. The last list read of every device is kept in
// the app model, so a device selected again shows its list at once while a
// fresh read runs. Under the list sit a filter field, the kind picker and a
// reload button; while no report is shown a message or a spinner stands in
// the list's place. The rows' actions are ReportActions'.
//
//   auto* tab = new ReportsTab(model, inspector);
#include <QtCore/QAbstractListModel>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "devicedata/DeviceReport.h"
#include "devices/DeviceRecord.h"
#include "foundation/Task.h"

class QComboBox;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace tolvane {

class AppModel;
class PaneMessage;
class ReportActions;
class ReportsTab;
class UserDefaults;

// The shown reports as list rows.
class ReportListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    ReportListModel(ReportsTab* tab);

    void setReports(std::vector<DeviceReport> reports);
    const std::vector<DeviceReport>& reports() const { return reports_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

  private:
    ReportsTab* tab_;
    std::vector<DeviceReport> reports_;
};

class ReportsTab : public QWidget {
    Q_OBJECT
  public:
    // The setting that keeps the chosen kind.
    static constexpr const char* kindKey = "reportsKind";

    explicit ReportsTab(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~ReportsTab() override;

    // The kinds by their stored raw values ("Crashes", "Spins", "Logs",
    // "Diagnostics"); any other value is none.
    static const char* rawValue(DeviceReport::Kind kind);
    static std::optional<DeviceReport::Kind> kindNamed(const std::string& rawValue);
    // The stored kind; crashes when none or another value is stored.
    static DeviceReport::Kind storedKind(const UserDefaults& defaults);
    // The picker's title and the message when none of the kind are shown.
    static QString title(DeviceReport::Kind kind);
    static QString noneTitle(DeviceReport::Kind kind);
    // The reports of the kind whose process or file name holds the filter
    // (case-insensitively, as typed), in their order.
    static std::vector<DeviceReport> shown(const std::vector<DeviceReport>& reports, DeviceReport::Kind kind,
                                           const QString& filter);

    std::optional<DeviceRecord> device() const;
    std::vector<DeviceReport> allReports() const;
    std::vector<DeviceReport> shownReports() const;

    // Reads the device's list again; nothing without a device.
    void load();

    DeviceReport::Kind kind() const { return kind_; }
    const QString& filter() const { return filter_; }
    const std::set<std::string>& selection() const { return selection_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }

    // The reports the context menu and a double click act on at a row:
    // the selected ones when the row is selected, else the row's.
    std::vector<DeviceReport> reportsAt(const QModelIndex& index) const;
    // The context menu at a row; none where it maps to no report.
    QMenu* contextMenu(const QModelIndex& index);

    ReportActions* actions() const { return actions_; }
    QListView* list() const { return list_; }
    ReportListModel* listModel() const { return listModel_; }
    QLineEdit* filterField() const { return filterField_; }
    QComboBox* kindPicker() const { return kindPicker_; }
    QToolButton* reloadButton() const { return reload_; }
    // The message in the list's place, while one is shown.
    PaneMessage* message() const;
    QProgressBar* spinner() const { return spinner_; }
    // Whether the list (not a message or the spinner) is in view.
    bool showsList() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void follow();
    void startReading();
    void refresh();
    void showMessage(const QString& title, const std::optional<QString>& detail, const std::string& symbol);
    void selectionChanged();
    void applySelection();

    std::shared_ptr<AppModel> model_;
    DeviceReport::Kind kind_ = DeviceReport::Kind::crash;
    QString filter_;
    std::set<std::string> selection_;
    bool loading_ = false;
    std::optional<QString> error_;
    // The device the running read is for (none counts as a value of its own).
    std::optional<std::optional<std::string>> readingFor_;
    Task<> reading_;
    std::uint64_t readNumber_ = 0;
    int quietSelection_ = 0;

    ReportActions* actions_ = nullptr;
    ReportListModel* listModel_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* messagePage_ = nullptr;
    PaneMessage* message_ = nullptr;
    QString messageKey_;
    QWidget* spinnerPage_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLineEdit* filterField_ = nullptr;
    QComboBox* kindPicker_ = nullptr;
    QToolButton* reload_ = nullptr;
    QProgressBar* reloadSpinner_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
