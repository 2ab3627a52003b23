// What the Apps tab's controls do: install, uninstall after a question,
// launch and quit through the device's session, copy a bundle identifier,
// and the data-container transfers, one at a time.
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceAppsService.h"
#include "appmodel/DeviceSession.h"
#include "apps/AppTarget.h"
#include "common/OutsideText.h"
#include "devicedata/DeviceFiles.h"
#include "devicedata/DeviceTaskRunner.h"
#include "devicepanel/AppsTab.h"
#include "devicepanel/FileTransfer.h"
#include "devicepanel/TransferBar.h"
#include "engine/DeviceEngine.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

std::optional<QString> runOpenPanel(const QString& message, const QString& nameFilter, bool folders) {
    QFileDialog dialog(nullptr, message);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    dialog.setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (!nameFilter.isEmpty()) dialog.setNameFilter(nameFilter);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> runSavePanel(const QString& message, const QString& directory, const QString& name) {
    const QString path = QFileDialog::getSaveFileName(nullptr, message, QDir(directory).filePath(name));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

void revealInFileManager(const std::filesystem::path& item) {
    // The file manager opens on the folder; the item is then in view.
    const auto folder = std::filesystem::is_directory(item) ? item : item.parent_path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void showAlert(const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok);
    box.setInformativeText(informative);
    OutsideText::plain(&box);
    box.exec();
}

}  // namespace

void AppsPane::fail(const QString& message, const std::exception& error) {
    if (isCancellation(error)) return;
    const QString informative = OutsideText::failure(error);
    if (panels_.alert)
        panels_.alert(message, informative);
    else
        showAlert(message, informative);
}

void AppsPane::install() {
    const auto record = device();
    if (!record) return;
    const QString name = OutsideText::quoted(record->name);
    QString message, filter;
    if (record->isSimulator()) {
        message = tr("Choose an app built for the simulator to install on %1.").arg(name);
        filter = tr("Applications (*.app)");
    } else if (record->isAndroid()) {
        message = tr("Choose an .apk to install on %1.").arg(name);
        filter = tr("Android packages (*.apk)");
    } else {
        message = tr("Choose an app to install on %1.").arg(name);
        filter = tr("Apps (*.ipa *.app)");
    }
    // An .app is a folder on this computer; the simulator offers only those.
    const bool folders = record->isSimulator();
    const auto chosen = panels_.openFile ? panels_.openFile(message, filter, folders)
                                         : runOpenPanel(message, filter, folders);
    if (!chosen || chosen->isEmpty()) return;
    if (model_->featureUsed) model_->featureUsed("install_app");
    ++loading_;
    refresh();
    QPointer<QObject> guard(this);
    Task<>::detached(
        [guard, record = *record, path = chosen->toStdString()] {
            try {
                AppTarget(record).install(path);
                onMainThread(guard, [guard] {
                    auto* pane = static_cast<AppsPane*>(guard.data());
                    pane->load();
                    pane->endLoad();
                });
            } catch (const std::exception& error) {
                const std::string text = displayDescription(error);
                const bool cancelled = isCancellation(error);
                onMainThread(guard, [guard, text, cancelled, path] {
                    auto* pane = static_cast<AppsPane*>(guard.data());
                    if (!cancelled) {
                        const QString title =
                            tr("Unable to Install %1")
                                .arg(OutsideText::quoted(std::filesystem::path(path).filename().string()));
                        pane->fail(title, TolvaneError(text));
                    }
                    pane->endLoad();
                });
            }
        },
        "tolvane.install-app");
}

void AppsPane::askToUninstall(const DeviceCtl::AppInfo& app) {
    if (confirmation_) confirmation_->deleteLater();
    const auto record = device();
    const QString name = OutsideText::quoted(app.name);
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Uninstall %1?").arg(name),
                                tr("Uninstall %1?").arg(name), QMessageBox::Cancel, this);
    box->setInformativeText(
        record ? tr("The app and its data are removed from %1.").arg(OutsideText::quoted(record->name))
               : tr("The app and its data are removed from the device."));
    OutsideText::plain(box);
    auto* confirm = box->addButton(tr("Uninstall"), QMessageBox::DestructiveRole);
    // Return and Escape keep the app: only a deliberate press removes it.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [this, box, confirm, app] {
        if (box->clickedButton() == confirm) uninstall(app);
    });
    confirmation_ = box;
    box->open();
}

void AppsPane::uninstall(const DeviceCtl::AppInfo& app) {
    const auto record = device();
    if (!record) return;
    QPointer<QObject> guard(this);
    std::weak_ptr<AppModel> weak = model_;
    Task<>::detached(
        [guard, weak, app, record = *record] {
            auto model = weak.lock();
            if (!model) return;
            try {
                model->deviceApps().uninstall(app.bundleID, record);
            } catch (const std::exception& error) {
                onMainThread(
                    guard, [guard, app, text = displayDescription(error), cancelled = isCancellation(error)] {
                        if (cancelled) return;
                        static_cast<AppsPane*>(guard.data())
                            ->fail(tr("Unable to Uninstall %1").arg(OutsideText::quoted(app.name)),
                                   TolvaneError(text));
                    });
            }
        },
        "tolvane.uninstall-app");
}

void AppsPane::launch(const DeviceCtl::AppInfo& app) {
    auto session = model_->selectedSession();
    if (!session) return;
    //: Follows "Couldn't" in an error
    const QString label = tr("launch %1").arg(OutsideText::quoted(app.name));
    session->clearActionWarning();
    if (session->featureUsed) session->featureUsed("launch_app");
    session->perform(label.toStdString(), "launch_app", session->engine,
                     [bundleID = app.bundleID](DeviceEngine& engine) { engine.launchApp(bundleID); });
}

void AppsPane::terminate(const DeviceCtl::AppInfo& app) {
    auto session = model_->selectedSession();
    if (!session) return;
    //: Follows "Couldn't" in an error
    const QString label = tr("quit %1").arg(OutsideText::quoted(app.name));
    session->clearActionWarning();
    if (session->featureUsed) session->featureUsed("terminate_app");
    session->perform(label.toStdString(), "terminate_app", session->engine,
                     [bundleID = app.bundleID](DeviceEngine& engine) { engine.terminateApp(bundleID); });
}

void AppsPane::copyBundleIdentifier(const DeviceCtl::AppInfo& app) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(app.bundleID));
}

void AppsPane::runTransfer(const QString& title, const QString& failureTitle, Work work) {
    auto transfer = std::make_shared<FileTransfer>(title);
    transfer_ = transfer;
    delete transferBar_;
    transferBar_ = new TransferBar(transfer, transferHolder_);
    transferHolder_->layout()->addWidget(transferBar_);
    refresh();
    Q_EMIT transferChanged();
    QPointer<QObject> guard(this);
    std::shared_ptr<DeviceFiles> files = model_->deviceFiles();
    // Progress goes to the transfer itself: a report that comes after the
    // transfer ended updates an object no longer shown.
    QPointer<QObject> record(transfer.get());
    transfer->setTask(Task<>::detached(
        [guard, record, files, work = std::move(work), failureTitle] {
            auto progress = [record](const TransferProgress& value) {
                onMainThread(record, [record, value] {
                    if (auto* held = static_cast<FileTransfer*>(record.data())) held->setProgress(value);
                });
            };
            try {
                work(*files, progress);
                onMainThread(guard, [guard] { static_cast<AppsPane*>(guard.data())->endTransfer(); });
            } catch (const std::exception& error) {
                const bool quiet = isCancellation(error) || this_task::isCancelled();
                onMainThread(guard, [guard, quiet, failureTitle, text = displayDescription(error)] {
                    auto* pane = static_cast<AppsPane*>(guard.data());
                    if (!quiet) pane->fail(failureTitle, TolvaneError(text));
                    pane->endTransfer();
                });
            }
        },
        "tolvane.app-container"));
}

void AppsPane::endTransfer() {
    transfer_.reset();
    delete transferBar_;
    transferBar_ = nullptr;
    refresh();
    Q_EMIT transferChanged();
}

void AppsPane::downloadContainer(const DeviceCtl::AppInfo& app) {
    const auto record = device();
    if (!record) return;
    // Refused before a save panel asks where to put what can't be had.
    if (record->isAndroid()) {
        fail(tr("Unable to Download App Data Container"),
             TolvaneError(DeviceFiles::androidContainersUnsupported()));
        return;
    }
    const QString message = tr("Choose a location to save the app data container.");
    const QString name =
        QString::fromStdString(DeviceFiles::containerName(app.bundleID, std::chrono::system_clock::now()));
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const auto chosen = panels_.saveFile ? panels_.saveFile(message, downloads, name)
                                         : runSavePanel(message, downloads, name);
    if (!chosen || chosen->isEmpty()) return;
    if (model_->featureUsed) model_->featureUsed("download_app_container");
    const std::filesystem::path package = chosen->toStdString();
    auto reveal = panels_.reveal ? panels_.reveal : revealInFileManager;
    runTransfer(tr("Downloading %1's container").arg(OutsideText::quoted(app.name)),
                tr("Unable to Download App Data Container"),
                [bundleID = app.bundleID, record = *record, package, reveal, guard = QPointer<QObject>(this)](
                    DeviceFiles& files, std::function<void(const TransferProgress&)> progress) {
                    files.downloadContainer(bundleID, record, package, progress);
                    onMainThread(guard, [reveal, package] { reveal(package); });
                });
}

void AppsPane::chooseReplacement(const DeviceCtl::AppInfo& app) {
    if (const auto record = device(); record && record->isAndroid()) {
        fail(tr("Unable to Replace App Data Container"), TolvaneError(DeviceFiles::androidContainersUnsupported()));
        return;
    }
    const QString message = tr("Choose a folder or .xcappdata bundle to replace the app data container.");
    // Packages are folders here, so a folder is what the panel offers.
    const auto chosen = panels_.openFile ? panels_.openFile(message, QString(), true)
                                         : runOpenPanel(message, QString(), true);
    if (!chosen || chosen->isEmpty()) return;
    const std::filesystem::path source = chosen->toStdString();
    if (confirmation_) confirmation_->deleteLater();
    const auto record = device();
    const QString name = OutsideText::quoted(app.name);
    const QString item = OutsideText::quoted(source.filename().string());
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Replace %1's data?").arg(name),
                                tr("Replace %1's data?").arg(name), QMessageBox::Cancel, this);
    box->setInformativeText(record ? tr("Its Documents, Library and tmp folders on %1 are replaced with the "
                                        "ones in %2. The app is quit "
                                        "first.")
                                         .arg(OutsideText::quoted(record->name), item)
                                   : tr("Its Documents, Library and tmp folders on the device are replaced "
                                        "with the ones in %1. The app "
                                        "is quit first.")
                                         .arg(item));
    OutsideText::plain(box);
    auto* confirm = box->addButton(tr("Replace"), QMessageBox::DestructiveRole);
    // Return and Escape keep the data: only a deliberate press replaces it.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [this, box, confirm, app, source] {
        if (box->clickedButton() == confirm) replaceContainer(app, source);
    });
    confirmation_ = box;
    box->open();
}

void AppsPane::replaceContainer(const DeviceCtl::AppInfo& app, const std::filesystem::path& source) {
    if (model_->featureUsed) model_->featureUsed("replace_app_container");
    const auto record = device();
    if (!record) return;
    auto session = model_->selectedSession();
    std::shared_ptr<DeviceEngine> engine = session ? session->engine : nullptr;
    runTransfer(tr("Replacing %1's data").arg(OutsideText::quoted(app.name)),
                tr("Unable to Replace App Data Container"),
                [bundleID = app.bundleID, record = *record, source, engine](
                    DeviceFiles& files, std::function<void(const TransferProgress&)> progress) {
                    if (engine) {
                        try {
                            engine->terminateApp(bundleID);
                        } catch (const CancellationError&) {
                            throw;
                        } catch (const std::exception&) {
                            // Not running, most likely: the data can be replaced all the same.
                        }
                    }
                    files.replaceContainer(bundleID, record, source, progress);
                });
}

void AppsPane::showContainer(const DeviceCtl::AppInfo& app) {
    const auto record = device();
    if (!record) return;
    const auto folder = model_->deviceFiles()->deviceCache(*record) / "Containers";
    // The identifier comes from the device: it names a file in the folder,
    // never a path out of it (the icons' naming, without ".png").
    std::string stem = DeviceFiles::iconFileName(app.bundleID);
    stem.resize(stem.size() - std::string_view(".png").size());
    const auto package = folder / (stem + ".xcappdata");
    auto reveal = panels_.reveal ? panels_.reveal : revealInFileManager;
    runTransfer(
        tr("Downloading %1's container").arg(OutsideText::quoted(app.name)),
        tr("Unable to Show App Data Container"),
        [bundleID = app.bundleID, record = *record, folder, package, reveal, guard = QPointer<QObject>(this)](
            DeviceFiles& files, std::function<void(const TransferProgress&)> progress) {
            makeOwnerOnlyFolders(folder);
            files.downloadContainer(bundleID, record, package, progress);
            onMainThread(guard, [reveal, appData = package / "AppData"] { reveal(appData); });
        });
}

void AppsPane::dropFiles(const DeviceCtl::AppInfo& app, const std::vector<std::filesystem::path>& sources) {
    const auto record = device();
    if (!record || sources.empty()) return;
    runTransfer(tr("Copying files into %1's container").arg(OutsideText::quoted(app.name)),
                tr("Unable to Copy Files into App Data Container"),
                [bundleID = app.bundleID, record = *record, sources](
                    DeviceFiles& files, std::function<void(const TransferProgress&)> progress) {
                    TransferProgress done;
                    for (const auto& source : sources) {
                        if (!std::filesystem::is_regular_file(source))
                            throw TolvaneError("“" + source.filename().string() + "” is not a file.");
                        this_task::checkCancellation();
                        done.bytes += files.uploadAppFile(source, bundleID,
                                                          "Documents/" + source.filename().string(), record);
                        ++done.files;
                        progress(done);
                    }
                });
}

QMenu* AppsPane::contextMenu(const DeviceCtl::AppInfo& app) {
    auto* menu = new QMenu(this);
    const bool live = model_->selectedSession() != nullptr;
    QAction* launchItem = menu->addAction(tr("Launch"), this, [this, app] { launch(app); });
    launchItem->setEnabled(live);
    QAction* terminateItem = menu->addAction(tr("Terminate"), this, [this, app] { terminate(app); });
    terminateItem->setEnabled(live);
    menu->addSeparator();
    QMenu* container = menu->addMenu(tr("App Data Container"));
    // An Android app has no data container to reach: greyed, with the reason.
    const auto record = device();
    const bool android = record && record->isAndroid();
    container->setEnabled(app.isDeveloperApp && !transfer_ && !android);
    container->menuAction()->setEnabled(app.isDeveloperApp && !transfer_ && !android);
    if (android) {
        container->menuAction()->setToolTip(
            QString::fromStdString(DeviceFiles::androidContainersUnsupported().localized));
        menu->setToolTipsVisible(true);
    }
    container->addAction(tr("Download…"), this, [this, app] { downloadContainer(app); });
    container->addAction(tr("Replace…"), this, [this, app] { chooseReplacement(app); });
    container->addSeparator();
    container->addAction(tr("Show in File Manager"), this, [this, app] { showContainer(app); });
    menu->addSeparator();
    menu->addAction(tr("Copy Bundle Identifier"), this, [this, app] { copyBundleIdentifier(app); });
    menu->addSeparator();
    QAction* uninstallItem = menu->addAction(tr("Uninstall…"), this, [this, app] { askToUninstall(app); });
    uninstallItem->setEnabled(app.isRemovable);
    return menu;
}

}  // namespace tolvane
