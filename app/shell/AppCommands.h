#pragma once
// The app's own menu items of one window: "New Canvas" in the File menu,
// the text-editing items of the Edit menu, and the Help menu (help, bug
// report, diagnostics, factory reset, the documents, updates and About,
// which Linux apps keep at the end of Help). They act in the window they
// are made for ("Report a Bug…" while it offers one, editing its focused
// field); "Settings…" is one of the items every window shares
// (AppWideCommands).
//
//   auto* commands = new AppCommands(model, windows, window);
//   commands->addNewGroup(fileMenu);
//   menuBar->addMenu(commands->helpMenu());
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/MainQueueBridge.h"
#include "headless/FactoryResetFlow.h"

class QAction;
class QDateTime;
class QMenu;
class QWidget;

namespace tolvane {

class AppModel;
class WindowManager;

class AppCommands : public QObject {
    Q_OBJECT
  public:
    AppCommands(std::shared_ptr<AppModel> model, WindowManager& windows, QWidget* parent = nullptr);
    ~AppCommands() override;

    // "New Canvas", the File menu's only new item: the canvas shows in the
    // main window, which it opens or brings to the front.
    void addNewGroup(QMenu* file);
    // Undo, Redo, Cut, Copy, Paste and Select All for the focused text field.
    void addTextEditing(QMenu* edit);
    // The Help menu; the commands own it.
    QMenu* helpMenu() const { return help_; }

    // Works out the enabled states (on every change of focus or of the
    // focused values, and before a menu shows).
    void refresh();

    // The software-update controller's, wired once there is one: whether
    // it can check now, and the check. Without them the item is disabled.
    std::function<bool()> canCheckForUpdates;
    std::function<void()> checkForUpdates;

    // The platform's parts, replaceable in tests: opening a link, the save
    // panel for the diagnostics (given the proposed file name; none when
    // cancelled), and the factory reset's confirmation and end.
    std::function<void(const QUrl&)> openURL;
    std::function<std::optional<std::filesystem::path>(const QString& proposedName)> chooseDiagnosticsFile;
    FactoryResetFlow::Hooks factoryReset;

    // "Tolvane-Diagnostics-yyyyMMdd-HHmmss.zip" in local time.
    static QString diagnosticsFileName(const QDateTime& at);
    // The factory reset's question: a critical alert whose destructive
    // "Factory Reset" button Return doesn't press, and "Cancel" on Escape;
    // true only for "Factory Reset".
    static bool askFactoryReset(QWidget* parent, const QString& message, const QString& informative);

    QAction* newCanvas() const { return newCanvas_; }
    QAction* tolvaneHelp() const { return tolvaneHelp_; }
    QAction* reportBug() const { return reportBug_; }
    QAction* exportDiagnostics() const { return exportDiagnostics_; }
    QAction* factoryResetItem() const { return factoryReset_; }
    QAction* acknowledgements() const { return acknowledgements_; }
    QAction* licenseAgreement() const { return licenseAgreement_; }
    QAction* privacyPolicy() const { return privacyPolicy_; }
    QAction* checkForUpdatesItem() const { return checkForUpdates_; }
    QAction* about() const { return about_; }

  private:
    void runExportDiagnostics();

    std::shared_ptr<AppModel> model_;
    WindowManager& windows_;
    QWidget* window_ = nullptr;
    QMenu* help_ = nullptr;
    QAction* newCanvas_ = nullptr;
    QAction* tolvaneHelp_ = nullptr;
    QAction* reportBug_ = nullptr;
    QAction* exportDiagnostics_ = nullptr;
    QAction* factoryReset_ = nullptr;
    QAction* acknowledgements_ = nullptr;
    QAction* licenseAgreement_ = nullptr;
    QAction* privacyPolicy_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* about_ = nullptr;
    std::vector<QAction*> textEditing_;
    // Copy and Paste, which a focused mirror takes too.
    QAction* copy_ = nullptr;
    QAction* paste_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
