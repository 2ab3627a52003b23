/*
 * Carries out what a user does with crash reports: open, reveal, save, delete and drag out.
 * Reports live on the device, so the first three go through `fetch`, which downloads on a
 * background task and hands the local paths to a callback on the main queue. Deletion runs in the
 * background too, then updates the model's list and emits `deleted`. Since the pane, the actions
 * or the model can be gone when a result arrives, callbacks hold guarded or weak pointers and
 * copies of what they need. The drag item downloads by itself, when a receiver asks for the files.
 */
#include "devicepanel/ReportActions.h"

#include <QtCore/QEventLoop>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <system_error>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceReportsService.h"
#include "common/MainQueueBridge.h"
#include "common/OutsideText.h"
#include "devicedata/DeviceFiles.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "platform/FileManager.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// Default hooks for new instances. The constructor copies them, so a later `setEnvironment`
// reaches only actions created after it.
ReportActions::Environment& sharedEnvironment() {
    static ReportActions::Environment environment;
    return environment;
}

// A failed action's alert, over the pane while it is there, else on its own
// (a cancellation is told nothing before it comes here).
void showAlert(const QPointer<QWidget>& pane, const QString& message, const QString& detail) {
    // `open()` returns at once, so the box lives on the heap and deletes itself when closed.
    auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok, pane.data());
    box->setObjectName(QStringLiteral("reportsAlert"));
    box->setInformativeText(detail);
    OutsideText::plain(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Without a pane there is no window to be modal to, so the alert blocks the whole application
    // instead.
    box->setWindowModality(pane ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

QString nameOf(const DeviceReport& report) {
    return QString::fromStdString(report.name);
}

// A stop the user or the app asked for is no failure to tell.
}  // namespace

// ---- The drag item

ReportMimeData::ReportMimeData(std::shared_ptr<DeviceFiles> files, std::optional<DeviceRecord> device,
                               std::vector<DeviceReport> reports)
    : files_(std::move(files)), device_(std::move(device)), reports_(std::move(reports)) {}

// Files are offered only when there is a device and a way to read from it; the names are offered
// in either case. Asking for the formats downloads nothing.
QStringList ReportMimeData::formats() const {
    QStringList formats;
    if (device_ && files_) formats << QStringLiteral("text/uri-list");
    formats << QStringLiteral("text/plain");
    return formats;
}

bool ReportMimeData::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

// Serves the names directly and the files through a download that runs once. Afterwards either
// `urls_` or `failure_` is set, so a second request is answered from the stored result, and a
// failed fetch is not tried again: the receiver gets an empty value.
QVariant ReportMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QStringLiteral("text/plain")) {
        QStringList names;
        for (const auto& report : reports_) names << nameOf(report);
        return names.join(QLatin1Char('\n'));
    }
    if (mimeType != QStringLiteral("text/uri-list") || !device_ || !files_)
        return QMimeData::retrieveData(mimeType, type);
    if (!urls_ && !failure_) {
        // The files are fetched only now that the receiver asks, off the
        // main thread; the main loop keeps running meanwhile.
        struct Outcome {
            QList<QUrl> urls;
            std::optional<QString> failure;
            bool done = false;
        };
        // Shared by this call and the task, so the posted block has a valid place to write to even
        // if this call has ended.
        auto outcome = std::make_shared<Outcome>();
        QEventLoop loop;
        // Turns null when the loop is destroyed, so a late result does not call `quit()` on a dead
        // loop.
        QPointer<QEventLoop> waiting(&loop);
        Task<>::detached(
            [outcome, waiting, files = files_, device = *device_, reports = reports_] {
                QList<QUrl> urls;
                std::optional<QString> failure;
                try {
                    for (const auto& report : reports)
                        urls << QUrl::fromLocalFile(
                            QString::fromStdString(files->download(report, device).string()));
                } catch (const std::exception& error) {
                    failure = OutsideText::failure(error);
                }
                // The outcome is written in this posted block and not on the worker, so it needs
                // no lock.
                MainQueue::post([outcome, waiting, urls = std::move(urls), failure = std::move(failure)] {
                    outcome->urls = urls;
                    outcome->failure = failure;
                    outcome->done = true;
                    if (waiting) waiting->quit();
                });
            },
            "tolvane.report-drag");
        // If the result is already in, `quit()` has come too early to count, and a loop started
        // now would wait for an end that does not come.
        if (!outcome->done) loop.exec();
        // One failed download spoils the whole drag: if the second of three fails, the first URL
        // is dropped too, and the receiver never gets a partial set.
        if (outcome->failure) {
            failure_ = outcome->failure;
            Log::error("reports: a dragged report couldn't be fetched: " + failure_->toStdString());
        } else {
            urls_ = outcome->urls;
        }
    }
    if (!urls_) return {};
    QList<QVariant> list;
    // Each URL goes into its own QVariant, the form of list that `QMimeData::urls()` unpacks.
    for (const auto& url : *urls_) list << url;
    return list;
}

// ---- The actions

void ReportActions::setEnvironment(Environment environment) {
    sharedEnvironment() = std::move(environment);
}

const ReportActions::Environment& ReportActions::environment() {
    return sharedEnvironment();
}

ReportActions::ReportActions(std::shared_ptr<AppModel> model, QWidget* pane)
    : ReportActions(std::move(model), pane, environment()) {}

// The pane is also the QObject parent, so the actions are destroyed with it.
ReportActions::ReportActions(std::shared_ptr<AppModel> model, QWidget* pane, Environment environment)
    : QObject(pane), model_(std::move(model)), pane_(pane), environment_(std::move(environment)) {}

ReportActions::~ReportActions() = default;

// None both when nothing is selected and when the registry does not know the selected UDID;
// callers treat the two alike.
std::optional<DeviceRecord> ReportActions::resolvedDevice(const AppModel& model) {
    const auto& udid = model.selectedUDID().get();
    if (!udid) return std::nullopt;
    return model.registry()->device(*udid);
}

// The ids are report paths. The result follows the order of the device's list, not of the
// selection, and ids no longer in the list are left out without notice.
std::vector<DeviceReport> ReportActions::reportsFor(const AppModel& model, const std::set<std::string>& ids) {
    std::vector<DeviceReport> reports;
    const auto device = resolvedDevice(model);
    if (!device) return reports;
    const auto& lists = model.deviceReports().lists().get();
    const auto found = lists.find(device->udid.text());
    if (found == lists.end()) return reports;
    for (const auto& report : found->second)
        if (ids.count(report.path)) reports.push_back(report);
    return reports;
}

void ReportActions::track(const char* feature) {
    if (model_->featureUsed) model_->featureUsed(feature);
}

// Runs `then` on the main queue with one path per report, in the same order, once all are
// downloaded. The first failure stops the rest: `then` is not called and an alert is shown. With
// no reports `then` runs at once, before this returns; with no device nothing happens.
void ReportActions::fetch(const std::vector<DeviceReport>& reports,
                          std::function<void(const std::vector<fs::path>&)> then) {
    const auto device = resolvedDevice(*model_);
    if (!device) return;
    if (reports.empty()) {
        then({});
        return;
    }
    QPointer<QWidget> pane = pane_;
    Task<>::detached(
        [files = model_->deviceFiles(), device = *device, reports, pane, then = std::move(then)] {
            std::vector<fs::path> fetched;
            for (const auto& report : reports) {
                try {
                    fetched.push_back(files->download(report, device));
                } catch (const std::exception& error) {
                    // A cancelled fetch ends without an alert and without calling `then`.
                    if (isCancellation(error)) return;
                    const auto message = reports.size() == 1 ? tr("Unable to Download %1").arg(nameOf(report))
                                                             : tr("Unable to Download the Reports");
                    MainQueue::post(
                        [pane, message, detail = OutsideText::failure(error)] { showAlert(pane, message, detail); });
                    return;
                }
            }
            MainQueue::post([then, fetched = std::move(fetched)] { then(fetched); });
        },
        "tolvane.report-fetch");
}

void ReportActions::open(const std::vector<DeviceReport>& reports) {
    // One fetch per report, so that a failure names the report that failed
    // and the others still open.
    for (const auto& report : reports) {
        track("open_crash_report");
        // Copied because the callback may run after this object is gone; the callback must not use
        // `this`.
        auto environment = environment_;
        fetch({report}, [environment](const std::vector<fs::path>& files) {
            for (const auto& file : files) {
                const auto url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
                if (environment.openFile)
                    environment.openFile(url);
                else
                    QDesktopServices::openUrl(url);
            }
        });
    }
}

// All reports go through a single fetch so that the file manager gets them in one call. If one
// download fails, none are shown.
void ReportActions::showInFileManager(const std::vector<DeviceReport>& reports) {
    auto environment = environment_;
    fetch(reports, [environment](const std::vector<fs::path>& files) {
        if (environment.showFiles)
            environment.showFiles(files);
        else
            Task<>::detached([files] { FileManager::showItems(files); }, "tolvane.report-reveal");
    });
}

fs::path ReportActions::saveDestination(const fs::path& folder, const DeviceReport& report) {
    // The name comes from the device: cut at its slashes and kept from
    // naming "." or "..", it stays one file inside the chosen folder.
    DeviceReport named;
    // Only the name is filled in, so the local file name cannot depend on the report's other
    // fields.
    named.name = report.name;
    return folder / DeviceFiles::localReportName(named);
}

// The folder is chosen before anything is downloaded, so cancelling the dialog costs no transfer
// and is not tracked as a use.
void ReportActions::save(const std::vector<DeviceReport>& reports) {
    if (reports.empty()) return;
    const auto message = reports.size() == 1 ? tr("Choose where to save %1.").arg(nameOf(reports.front()))
                                             : tr("Choose where to save %1 reports.").arg(reports.size());
    const auto start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    std::optional<fs::path> folder;
    if (environment_.chooseFolder) {
        folder = environment_.chooseFolder(message, start);
    } else {
        QFileDialog dialog(pane_, message, start);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        //: Open panel button: saves the reports in the chosen folder
        dialog.setLabelText(QFileDialog::Accept, tr("Save"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            folder = fs::path(dialog.selectedFiles().front().toStdString());
    }
    if (!folder || folder->empty()) return;
    track("save_crash_report");
    QPointer<QWidget> pane = pane_;
    auto environment = environment_;
    // The reports are captured along with the folder because the paths are matched to them by
    // index.
    fetch(reports, [pane, environment, folder = *folder, reports](const std::vector<fs::path>& files) {
        std::vector<fs::path> saved;
        std::optional<std::string> firstError;
        for (std::size_t i = 0; i < reports.size() && i < files.size(); ++i) {
            const auto destination = saveDestination(folder, reports[i]);
            std::error_code ignored;
            fs::remove_all(destination, ignored);
            // The error code overload keeps a failing copy from throwing, so the remaining reports
            // are still saved.
            std::error_code error;
            fs::copy_file(files[i], destination, fs::copy_options::overwrite_existing, error);
            if (error) {
                if (!firstError) firstError = error.message();
                continue;
            }
            saved.push_back(destination);
        }
        if (!saved.empty()) {
            if (environment.showFiles)
                environment.showFiles(saved);
            else
                Task<>::detached([saved] { FileManager::showItems(saved); }, "tolvane.report-reveal");
        }
        // The count covers all failures, the detail only the first. With 5 reports and 3 saved,
        // the title says 2 and the text gives the first error.
        if (firstError)
            showAlert(pane, tr("Unable to Save %1 of the Reports").arg(reports.size() - saved.size()),
                      QString::fromStdString(*firstError));
    });
}

QString ReportActions::deletionTitle(std::size_t count) {
    return count == 1 ? tr("Delete this report?") : tr("Delete %1 reports?").arg(count);
}

// A simulator keeps its reports on this computer, so the text must not speak of a device there.
QString ReportActions::deletionMessage(const std::optional<DeviceRecord>& device) {
    if (!device) return tr("They are removed from the device.");
    if (device->isSimulator()) return tr("They are removed from this computer.");
    return tr("They are removed from %1.").arg(OutsideText::quoted(device->name));
}

void ReportActions::confirmDelete(const std::vector<DeviceReport>& reports) {
    if (reports.empty()) return;
    // Must come before `confirmDelete_` is set. Closing the earlier box runs its `finished`
    // handler, which empties `confirmDelete_` and would otherwise take the new reports with it.
    if (confirmation_) confirmation_->close();
    confirmDelete_ = reports;
    auto* box = new QMessageBox(QMessageBox::Warning, deletionTitle(reports.size()),
                                deletionTitle(reports.size()), QMessageBox::NoButton, pane_.data());
    box->setObjectName(QStringLiteral("reportsDeleteConfirmation"));
    box->setInformativeText(deletionMessage(resolvedDevice(*model_)));
    OutsideText::plain(box);
    auto* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("delete"));
    box->addButton(QMessageBox::Cancel);
    // Pressing Return cancels; deleting takes a deliberate choice of the other button.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    QPointer<ReportActions> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, remove] {
        if (!self) return;
        // The reports are taken out whatever the answer, so a cancelled question leaves nothing
        // waiting. The explicit clear is needed because a moved-from vector has no guaranteed
        // content.
        auto waiting = std::move(self->confirmDelete_);
        self->confirmDelete_.clear();
        if (box->clickedButton() == remove) self->deleteReports(waiting);
    });
    box->open();
}

void ReportActions::deleteReports(const std::vector<DeviceReport>& reports) {
    const auto device = resolvedDevice(*model_);
    if (!device) return;
    track("delete_crash_report");
    QPointer<ReportActions> self(this);
    QPointer<QWidget> pane = pane_;
    // Weak, so that a slow deletion does not keep the model alive; the task owns only the file
    // access it needs.
    std::weak_ptr<AppModel> weak = model_;
    Task<>::detached(
        [weak, self, pane, files = model_->deviceFiles(), device = *device, reports] {
            try {
                files->deleteReports(reports, device);
            } catch (const std::exception& error) {
                // On a cancellation or a failure the function returns before the list is touched,
                // so the rows stay and `deleted` is not emitted.
                if (isCancellation(error)) return;
                const auto message = reports.size() == 1
                                         ? tr("Unable to Delete %1").arg(nameOf(reports.front()))
                                         : tr("Unable to Delete the Reports");
                MainQueue::post(
                    [pane, message, detail = OutsideText::failure(error)] { showAlert(pane, message, detail); });
                return;
            }
            std::set<std::string> paths;
            for (const auto& report : reports) paths.insert(report.path);
            MainQueue::post([weak, self, paths, udid = device.udid.text()] {
                // The rows go at once; the list is not read again.
                if (auto model = weak.lock()) {
                    const auto& lists = model->deviceReports().lists().get();
                    // Looked up again by UDID, since the list may have changed or gone while the
                    // deletion ran. Only the deleted paths are filtered out of the current list,
                    // so reports added meanwhile stay.
                    if (const auto found = lists.find(udid); found != lists.end()) {
                        auto kept = found->second;
                        std::erase_if(
                            kept, [&](const DeviceReport& report) { return paths.count(report.path) > 0; });
                        model->deviceReports().setList(udid, std::move(kept));
                    }
                }
                // Emitted after the list is updated, so receivers already see it without these
                // rows. It is sent even when the model or the list is gone.
                if (self) Q_EMIT self->deleted(paths);
            });
        },
        "tolvane.report-delete");
}

// The caller takes ownership. The device is fixed here, so selecting another one during the drag
// does not change where the files come from; with none selected, the drag offers names only.
ReportMimeData* ReportActions::mimeData(const std::vector<DeviceReport>& reports) const {
    return new ReportMimeData(model_->deviceFiles(), resolvedDevice(*model_), reports);
}

// Null when there are no reports, so callers must check before showing it. Each action holds its
// own copy of the reports and acts on those the menu was opened for, even if the list changes
// meanwhile.
QMenu* ReportActions::menu(const std::vector<DeviceReport>& reports, QWidget* parent) {
    if (reports.empty()) return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("reportsMenu"));
    QPointer<ReportActions> self(this);
    menu->addAction(tr("Open"), this, [self, reports] {
        if (self) self->open(reports);
    });
    menu->addAction(tr("Show in File Manager"), this, [self, reports] {
        if (self) self->showInFileManager(reports);
    });
    menu->addAction(tr("Save As…"), this, [self, reports] {
        if (self) self->save(reports);
    });
    menu->addSeparator();
    const auto device = resolvedDevice(*model_);
    const bool local = device && device->isSimulator();
    // The wording depends on where the reports lie, and choosing it only opens the confirmation.
    menu->addAction(local ? tr("Delete from This Computer…") : tr("Delete from Device…"), this, [self, reports] {
        if (self) self->confirmDelete(reports);
    });
    return menu;
}

}  // namespace tolvane
