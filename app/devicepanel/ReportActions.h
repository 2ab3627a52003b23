#pragma once
// What the user does with the reports of the selected device: open them in
// the desktop's default app, show them in the file manager, save copies
// into a folder, delete them (after a confirmation) and drag them out. All
// but deletion first bring the files to this computer through the app's
// device-files service; a failure is told in a window-modal alert. The work
// runs to its end even when the tab goes: its list changes still reach the
// app model and its alerts still show.
//
//   auto* actions = new ReportActions(model, pane);
//   actions->open(reports);
#include <QtCore/QMimeData>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtWidgets/QMessageBox>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devicedata/DeviceReport.h"
#include "devices/DeviceRecord.h"

class QMenu;
class QWidget;

namespace tolvane {

class AppModel;
class DeviceFiles;

// The drag of report rows: their files as a URI list, each fetched only when
// the receiver asks for it, and their names as plain text. Without a device
// the item carries the names alone.
class ReportMimeData : public QMimeData {
    Q_OBJECT
  public:
    ReportMimeData(std::shared_ptr<DeviceFiles> files, std::optional<DeviceRecord> device,
                   std::vector<DeviceReport> reports);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    const std::vector<DeviceReport>& reports() const { return reports_; }
    // Why the files couldn't be given, after a failed fetch.
    const std::optional<QString>& failure() const { return failure_; }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

  private:
    std::shared_ptr<DeviceFiles> files_;
    std::optional<DeviceRecord> device_;
    std::vector<DeviceReport> reports_;
    mutable std::optional<QList<QUrl>> urls_;
    mutable std::optional<QString> failure_;
};

class ReportActions : public QObject {
    Q_OBJECT
  public:
    // What the actions reach besides the app model: the desktop.
    struct Environment {
        // Opens a file in its default app; none: QDesktopServices.
        std::function<void(const QUrl&)> openFile;
        // Shows the files selected in the file manager, on the main thread;
        // none: FileManager::showItems, off the main thread.
        std::function<void(const std::vector<std::filesystem::path>&)> showFiles;
        // Asks for a folder to save into, starting in `start`, with the
        // message shown; none when the user cancels. None: a folder dialog.
        std::function<std::optional<std::filesystem::path>(const QString& message, const QString& start)>
            chooseFolder;
    };
    // The environment every window shares, set by the app's shell; actions
    // made without one take it.
    static void setEnvironment(Environment environment);
    static const Environment& environment();

    // `pane` parents the alerts, the confirmation and the menus; it may go
    // before the work ends.
    ReportActions(std::shared_ptr<AppModel> model, QWidget* pane);
    ReportActions(std::shared_ptr<AppModel> model, QWidget* pane, Environment environment);
    ~ReportActions() override;

    // The selected device's record, when it is on the device list.
    static std::optional<DeviceRecord> resolvedDevice(const AppModel& model);
    // The reports of the device's kept list, in list order, whose paths are
    // among `ids`.
    static std::vector<DeviceReport> reportsFor(const AppModel& model, const std::set<std::string>& ids);

    // Brings the files to this computer, then calls `then` with them in
    // order; at the first failure stops and alerts instead. Does nothing
    // without a device.
    void fetch(const std::vector<DeviceReport>& reports,
               std::function<void(const std::vector<std::filesystem::path>&)> then);
    void open(const std::vector<DeviceReport>& reports);
    void showInFileManager(const std::vector<DeviceReport>& reports);
    void save(const std::vector<DeviceReport>& reports);
    // Asks for the confirmation of a deletion; confirming deletes.
    void confirmDelete(const std::vector<DeviceReport>& reports);
    void deleteReports(const std::vector<DeviceReport>& reports);
    // The drag item of rows.
    ReportMimeData* mimeData(const std::vector<DeviceReport>& reports) const;
    // The context menu for the reports; none for an empty list.
    QMenu* menu(const std::vector<DeviceReport>& reports, QWidget* parent);

    // The reports waiting for the confirmation, and the dialog asking for it.
    const std::vector<DeviceReport>& waitingForDeletion() const { return confirmDelete_; }
    QMessageBox* confirmation() const { return confirmation_; }

    // The confirmation's texts.
    static QString deletionTitle(std::size_t count);
    static QString deletionMessage(const std::optional<DeviceRecord>& device);
    // Where a saved report goes in the chosen folder: under its own name,
    // kept to one file name inside the folder.
    static std::filesystem::path saveDestination(const std::filesystem::path& folder,
                                                 const DeviceReport& report);

  Q_SIGNALS:
    // Reports of the device were deleted, by path.
    void deleted(const std::set<std::string>& paths);

  private:
    void track(const char* feature);

    std::shared_ptr<AppModel> model_;
    QPointer<QWidget> pane_;
    Environment environment_;
    std::vector<DeviceReport> confirmDelete_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace tolvane
