/*
 * Builds the Help menu, the New Canvas action and, on request, the text editing rows of a menu it
 * is given. The focus isn't remembered: refresh sets the enabled states from the current focus and
 * hooks when a menu opens or the focused values change, and an editing action looks the focus up
 * again when triggered. openURL, chooseDiagnosticsFile and factoryReset.confirm get their defaults
 * in the constructor and are read at the time of use, so a replacement set later takes effect.
 */
#include "shell/AppCommands.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtGui/QAction>
#include <QtGui/QDesktopServices>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "common/FocusedValues.h"
#include "devices/DeviceRecord.h"
#include "foundation/Branding.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mirror/DeviceScreenView.h"
#include "shell/WindowManager.h"

namespace tolvane {

namespace {

enum class TextEdit { undo, redo, cut, copy, paste, selectAll };

// The focused text field's operation, whichever kind of field it is.
template <class Field>
void editField(Field* field, TextEdit edit) {
    switch (edit) {
    case TextEdit::undo: field->undo(); break;
    case TextEdit::redo: field->redo(); break;
    case TextEdit::cut: field->cut(); break;
    case TextEdit::copy: field->copy(); break;
    case TextEdit::paste: field->paste(); break;
    case TextEdit::selectAll: field->selectAll(); break;
    }
}

// The widget with the keyboard focus in the window of `owner`; the app's
// when the commands belong to no window.
QWidget* focusIn(const QObject* owner) {
    // A window's focusWidget() keeps its last focused child even while another window is active,
    // so the commands act on their own window. The result may be null.
    if (owner && owner->isWidgetType()) return static_cast<const QWidget*>(owner)->window()->focusWidget();
    return QApplication::focusWidget();
}

// Returns whether the edit was handled. A null focus fails each cast and gives false, and so does
// a mirror asked for anything but copy or paste.
bool editFocusedField(QWidget* focus, TextEdit edit) {
    // A mirror with the focus copies from and pastes to its device.
    if (auto* mirror = qobject_cast<DeviceScreenView*>(focus)) {
        if (edit == TextEdit::copy) mirror->copy();
        if (edit == TextEdit::paste) mirror->paste();
        return edit == TextEdit::copy || edit == TextEdit::paste;
    }
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        editField(line, edit);
        return true;
    }
    if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        editField(text, edit);
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        editField(plain, edit);
        return true;
    }
    return false;
}

bool isTextField(QWidget* focus) {
    // The same three field kinds that editFocusedField edits: a kind added to only one of the two
    // would have disabled rows, or enabled rows that do nothing.
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus);
}

// The English wording is the lookup key, so changing a title also changes which translation is
// found.
QString text(const char* english) { return QString::fromStdString(Localization::lookup(english)); }

}  // namespace

AppCommands::AppCommands(std::shared_ptr<AppModel> model, WindowManager& windows, QWidget* parent)
    : QObject(parent), model_(std::move(model)), windows_(windows), window_(parent) {
    openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    chooseDiagnosticsFile = [this](const QString& proposed) -> std::optional<std::filesystem::path> {
        const QString file = QFileDialog::getSaveFileName(window_, text("Export Diagnostics"),
                                                          QDir::home().filePath(proposed),
                                                          QStringLiteral("Zip (*.zip)"));
        // An empty name means the dialog was cancelled; the export then stops without an error.
        if (file.isEmpty()) return std::nullopt;
        return file.toStdString();
    };
    factoryReset.confirm = [this](const std::string& message, const std::string& informative) {
        return askFactoryReset(window_, QString::fromStdString(Localization::lookup(message)),
                               QString::fromStdString(Localization::lookup(informative)));
    };

    // The slot copies both strings, as the parameters are gone by the time the action is
    // triggered.
    auto open = [this](QAction* action, QString identifier, QString value = {}) {
        connect(action, &QAction::triggered, this,
                [this, identifier, value] { windows_.open(identifier, value); });
    };

    newCanvas_ = new QAction(text("New Canvas"), this);
    // The canvas shows in the main window: chosen in another window, the
    // main one opens (or comes to the front) with it.
    connect(newCanvas_, &QAction::triggered, this, [this] {
        model_->newCanvas();
        windows_.open(QStringLiteral("main"));
    });

    help_ = new QMenu(tr("&Help"), parent);
    connect(help_, &QMenu::aboutToShow, this, &AppCommands::refresh);
    tolvaneHelp_ = help_->addAction(text("Tolvane Help"));
    connect(tolvaneHelp_, &QAction::triggered, this, [this] {
        openURL(QUrl(QString::fromUtf8(Branding::docs.data(), qsizetype(Branding::docs.size()))));
    });
    help_->addSeparator();
    reportBug_ = help_->addAction(text("Report a Bug…"));
    connect(reportBug_, &QAction::triggered, this, [this] {
        // Read at the click, so the report is the one the focused values supply then; with none,
        // nothing happens.
        if (auto report = menuValues(QObject::parent()).reportBug) report();
    });
    exportDiagnostics_ = help_->addAction(text("Export Diagnostics…"));
    connect(exportDiagnostics_, &QAction::triggered, this, &AppCommands::runExportDiagnostics);
    QMenu* advanced = help_->addMenu(text("Advanced"));
    factoryReset_ = advanced->addAction(text("Factory Reset…"));
    connect(factoryReset_, &QAction::triggered, this, [this] {
        // The flow gets a function holding its own share of the model, so the shutdown stays
        // callable even if this object is destroyed first.
        FactoryResetFlow::confirm(
            [model = model_](std::function<void()> done) { model->shutDown(std::move(done)); }, factoryReset);
    });
    help_->addSeparator();
    acknowledgements_ = help_->addAction(text("Acknowledgements"));
    open(acknowledgements_, QStringLiteral("document"), QStringLiteral("THIRD_PARTY_NOTICES"));
    licenseAgreement_ = help_->addAction(text("License Agreement"));
    open(licenseAgreement_, QStringLiteral("document"), QStringLiteral("EULA"));
    privacyPolicy_ = help_->addAction(text("Privacy Policy"));
    open(privacyPolicy_, QStringLiteral("document"), QStringLiteral("PRIVACY"));
    help_->addSeparator();
    checkForUpdates_ = help_->addAction(text("Check for Updates…"));
    connect(checkForUpdates_, &QAction::triggered, this, [this] {
        if (checkForUpdates) checkForUpdates();
    });
    about_ = help_->addAction(text("About Tolvane"));
    // On macOS, Qt moves an action with this role into the application menu.
    about_->setMenuRole(QAction::AboutRole);
    open(about_, QStringLiteral("about"));

    watch_.on(focusedValuesChanged(), [this] { refresh(); });
    // refresh uses reportBug_ and checkForUpdates_, so it may run only once both exist.
    // textEditing_ is still empty here, and its loop does nothing.
    refresh();
}

AppCommands::~AppCommands() = default;

void AppCommands::addNewGroup(QMenu* file) { file->addAction(newCanvas_); }

void AppCommands::addTextEditing(QMenu* edit) {
    struct Row {
        const char* title;
        QKeySequence::StandardKey key;
        TextEdit edit;
    };
    const Row rows[] = {
        {"Undo", QKeySequence::Undo, TextEdit::undo},     {"Redo", QKeySequence::Redo, TextEdit::redo},
        {"Cut", QKeySequence::Cut, TextEdit::cut},        {"Copy", QKeySequence::Copy, TextEdit::copy},
        {"Paste", QKeySequence::Paste, TextEdit::paste},  {"Select All", QKeySequence::SelectAll, TextEdit::selectAll},
    };
    for (const auto& row : rows) {
        // Undo and Redo form a group of their own; this relies on Cut following them in rows.
        if (row.edit == TextEdit::cut) edit->addSeparator();
        auto* action = edit->addAction(text(row.title));
        action->setShortcut(row.key);
        // The focus is looked up at the trigger, so the edit goes to the field focused then. The
        // edit is captured by value because row ends with this loop.
        connect(action, &QAction::triggered, this,
                [this, edit = row.edit] { editFocusedField(focusIn(QObject::parent()), edit); });
        textEditing_.push_back(action);
        if (row.edit == TextEdit::copy) copy_ = action;
        if (row.edit == TextEdit::paste) paste_ = action;
    }
    connect(edit, &QMenu::aboutToShow, this, &AppCommands::refresh);
    // A disabled action ignores its shortcut, so the new rows need the right state before the menu
    // is first opened.
    refresh();
}

void AppCommands::refresh() {
    reportBug_->setEnabled(static_cast<bool>(menuValues(QObject::parent()).reportBug));
    // Disabled while no hook is set, as well as when the hook says no.
    checkForUpdates_->setEnabled(canCheckForUpdates && canCheckForUpdates());
    QWidget* focus = focusIn(QObject::parent());
    const bool editing = isTextField(focus);
    const bool mirroring = qobject_cast<DeviceScreenView*>(focus) != nullptr;
    // In a text field all six rows are enabled. On a mirror Copy and Paste are too, while Undo
    // gives false || (true && false), which is false. With any other focus, or none, all six are
    // disabled.
    for (QAction* action : textEditing_)
        action->setEnabled(editing || (mirroring && (action == copy_ || action == paste_)));
}

QString AppCommands::diagnosticsFileName(const QDateTime& at) {
    // The fields run from year to second at fixed width, so the names sort by time. They hold no
    // colon, which some file systems refuse: 14:05:07 becomes 140507.
    return QStringLiteral("Tolvane-Diagnostics-") + at.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".zip");
}

void AppCommands::runExportDiagnostics() {
    // Counted before the file is chosen, so a cancelled export counts as a use too.
    if (model_->featureUsed) model_->featureUsed(std::string(rawValue(AnalyticsFeature::exportDiagnostics)));
    const auto file = chooseDiagnosticsFile(diagnosticsFileName(QDateTime::currentDateTime()));
    if (!file) return;
    // The job holds no share of the model: if the model is gone when the job runs, it ends without
    // writing or reporting anything.
    std::weak_ptr<AppModel> weak = model_;
    const auto title = Localization::lookup("Couldn't Export Diagnostics");
    model_->deviceJobs().run(std::nullopt, title, [weak, file = *file] {
        auto model = weak.lock();
        if (!model) return;
        try {
            // Thrown inside the try, so a missing writer is logged and passed on just like a
            // failed write.
            if (!model->writeDiagnostics)
                throw TolvaneError::localized(LocalizedString("Diagnostics aren't available here"));
            model->writeDiagnostics(file);
        } catch (const std::exception& error) {
            Log::error(std::string("diagnostics export failed: ") + error.what());
            // Passed on so that the failure leaves the job and reaches its runner, which was given
            // the title; showing the file is then skipped.
            throw;
        }
        // The archive, selected in the file manager.
        if (model->showInFileManager) model->showInFileManager(file);
    });
}

bool AppCommands::askFactoryReset(QWidget* parent, const QString& message, const QString& informative) {
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Critical);
    alert.setText(message);
    alert.setInformativeText(informative);
    QPushButton* reset = alert.addButton(text("Factory Reset"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert.addButton(text("Cancel"), QMessageBox::RejectRole);
    // The keyboard starts on Cancel, which Return and Space then press:
    // the reset is chosen only by a click, or by the keyboard once the user
    // has moved to it.
    reset->setAutoDefault(false);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    // Escape or closing the box counts as Cancel through setEscapeButton, so only the reset button
    // gives true.
    return alert.clickedButton() == reset;
}

}  // namespace tolvane
