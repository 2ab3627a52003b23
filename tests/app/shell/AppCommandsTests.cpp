// The app's own menu items over a real app model: the windows they open,
// "Report a Bug…" only while their window offers it, the diagnostics
// export, the updates item, the factory reset's question and the text
// field's editing items.
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <map>

#include "LoggedErrors.h"
#include "MenuFixture.h"
#include "RecordingMirrorEngine.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "foundation/Branding.h"
#include "support/ImageSurface.h"
#include "mirror/DeviceScreenView.h"
#include "shell/AppCommands.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Adds the app's own items to File, Edit and Help menus made on the base fixture's window, so the
// tests see those items without the ones other parts of the main window contribute. Only the last
// test builds a real MainWindow, where all the menus are put together.
struct AppCommandsFixture : MenuFixture {
    AppCommands* commands = nullptr;
    QMenu* file = nullptr;
    QMenu* edit = nullptr;

    // The base goes first: the model, the windows and the window used below come from it.
    void SetUp() override {
        MenuFixture::SetUp();
        commands = new AppCommands(model, *windows, window.get());
        file = window->menuBar()->addMenu("&File");
        commands->addNewGroup(file);
        edit = window->menuBar()->addMenu("&Edit");
        commands->addTextEditing(edit);
        window->menuBar()->addMenu(commands->helpMenu());
    }
    // The menu's items in order, with "|" for a separator, so that one comparison checks wording,
    // order and grouping. Titles are taken as they are, with any "&" still in them.
    std::vector<std::string> titles(QMenu* menu) {
        std::vector<std::string> out;
        for (QAction* action : menu->actions())
            out.push_back(action->isSeparator() ? "|" : action->text().toStdString());
        return out;
    }
};

}  // namespace

TEST_F(AppCommandsFixture, TheMenusHoldTheAppsItemsInOrder) {
    EXPECT_EQ(titles(file), std::vector<std::string>{"New Canvas"});
    EXPECT_TRUE(commands->newCanvas()->shortcut().isEmpty());
    EXPECT_EQ(titles(edit),
              (std::vector<std::string>{"Undo", "Redo", "|", "Cut", "Copy", "Paste", "Select All"}));
    EXPECT_EQ(titles(commands->helpMenu()),
              (std::vector<std::string>{"Tolvane Help", "|", "Report a Bug…", "Export Diagnostics…", "Advanced", "|",
                                        "Acknowledgements", "License Agreement", "Privacy Policy", "|",
                                        "Check for Updates…", "About Tolvane"}));
    // A plain item's menu() is null, so the loop finds the item that opens a submenu without
    // relying on its title.
    QMenu* advanced = nullptr;
    for (QAction* action : commands->helpMenu()->actions())
        if (action->menu()) advanced = action->menu();
    ASSERT_TRUE(advanced);
    EXPECT_EQ(titles(advanced), std::vector<std::string>{"Factory Reset…"});
    for (QAction* action : commands->helpMenu()->actions()) EXPECT_TRUE(action->shortcut().isEmpty());
}

TEST_F(AppCommandsFixture, ItemsOpenTheirWindowsAndTheHelpPage) {
    showFocused();
    // The order matters: the windows asked for are recorded as one ordered list and compared whole
    // below.
    for (QAction* item : {commands->acknowledgements(), commands->licenseAgreement(), commands->privacyPolicy(),
                          commands->about()})
        item->trigger();
    EXPECT_EQ(opened, (std::vector<std::pair<QString, QString>>{{"document", "THIRD_PARTY_NOTICES"},
                                                                {"document", "EULA"},
                                                                {"document", "PRIVACY"},
                                                                {"about", ""}}));

    std::vector<QUrl> links;
    // Put in place before the item is triggered, so the address is recorded here and no browser is
    // asked to open it.
    commands->openURL = [&](const QUrl& url) { links.push_back(url); };
    commands->tolvaneHelp()->trigger();
    EXPECT_EQ(links, std::vector<QUrl>{QUrl(QString::fromUtf8(Branding::docs.data()))});

    // A new canvas, named by no device, becomes the current one.
    const auto before = model->canvas().get();
    commands->newCanvas()->trigger();
    // Two checks, since a canvas could become the current one without being kept among the model's
    // canvases.
    EXPECT_NE(model->canvas().get(), before);
    EXPECT_TRUE(model->canvases().contains(model->canvas().get()));
}

// The item's state comes from what its own window publishes, not from whichever window is in
// front.
TEST_F(AppCommandsFixture, ReportABugOnlyWhileItsWindowOffersIt) {
    showFocused();
    EXPECT_FALSE(commands->reportBug()->isEnabled());
    int reports = 0;
    FocusedValues values;
    values.reportBug = [&] { ++reports; };
    // Publishing alone has to enable the item: the test calls no refresh() in between.
    view->publish(values);
    EXPECT_TRUE(commands->reportBug()->isEnabled());
    commands->reportBug()->trigger();
    EXPECT_EQ(reports, 1);

    // Another window's menus, in front: that window offers none. The first
    // window's menu still acts on its own window.
    QWidget other;
    auto* theirs = new AppCommands(model, *windows, &other);
    other.show();
    QApplication::setActiveWindow(&other);
    // Activation arrives through the event loop. Without the wait, the checks below could run
    // while the first window is still the active one.
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == &other; }));
    EXPECT_FALSE(theirs->reportBug()->isEnabled());
    // A disabled QAction ignores trigger(), so the count stays at the 1 from the first window.
    theirs->reportBug()->trigger();
    EXPECT_EQ(reports, 1);
    // The first window is no longer active here, yet its item stays enabled because its published
    // values still stand.
    EXPECT_TRUE(commands->reportBug()->isEnabled());
}

// Three rounds through the same item: the user cancels, the user picks a file, and the write
// fails.
TEST_F(AppCommandsFixture, ExportingDiagnosticsIsCountedAndWritesWhereTheUserChose) {
    std::vector<QString> proposed;
    // Captured by reference, so the test changes the user's answer between rounds without
    // replacing the hook. Empty means the file dialog was cancelled.
    std::optional<std::filesystem::path> answer;
    commands->chooseDiagnosticsFile = [&](const QString& name) {
        proposed.push_back(name);
        return answer;
    };
    std::vector<std::filesystem::path> written;
    // Guards both lists, since the hooks may run on another thread than the test that waits for
    // them.
    std::mutex mutex;
    model->writeDiagnostics = [&](const std::filesystem::path& file) {
        std::lock_guard lock(mutex);
        written.push_back(file);
    };
    std::vector<std::filesystem::path> shown;
    model->showInFileManager = [&](const std::filesystem::path& file) {
        std::lock_guard lock(mutex);
        shown.push_back(file);
        return true;
    };

    // Cancelled: counted all the same, nothing written.
    commands->exportDiagnostics()->trigger();
    EXPECT_EQ(features, std::vector<std::string>{"export_diagnostics"});
    ASSERT_EQ(proposed.size(), 1u);
    // The name carries the current time, so only its shape can be checked here: eight digits, a
    // dash and six digits. The exact digits are checked with a fixed time at the end.
    EXPECT_TRUE(QRegularExpression("^Tolvane-Diagnostics-\\d{8}-\\d{6}\\.zip$").match(proposed[0]).hasMatch());

    answer = dir / "report.zip";
    commands->exportDiagnostics()->trigger();
    // The write need not be over when trigger() returns, so the test keeps events running until
    // the hook has been called.
    ASSERT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(mutex);
        return !written.empty();
    }));
    // The single entry also shows that the cancelled round wrote nothing.
    EXPECT_EQ(written, std::vector<std::filesystem::path>{dir / "report.zip"});
    // The written archive is shown in the file manager.
    ASSERT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(mutex);
        return !shown.empty();
    }));
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{dir / "report.zip"});

    // A failing export shows in the app's error alert, and the log says so.
    LoggedErrors errors;
    // Replaces the recording hook. The answer still holds report.zip, so the export gets past the
    // question and reaches the throw, whose text then appears in both the alert and the log line.
    model->writeDiagnostics = [](const std::filesystem::path&) { throw std::runtime_error("The disk is full"); };
    commands->exportDiagnostics()->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return model->deviceJobs().error().get().has_value(); }));
    EXPECT_EQ(model->deviceJobs().error().get(), "The disk is full");
    EXPECT_EQ(model->deviceJobs().errorTitle().get(), "Couldn't Export Diagnostics");
    // Waited for separately, as the log line need not be there at the moment the model's error is
    // set.
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& line : errors.lines())
            if (line == "diagnostics export failed: The disk is full") return true;
        return false;
    }));
    {
        std::lock_guard lock(mutex);
        // Still the one file from the round before: a failed export shows nothing in the file
        // manager.
        EXPECT_EQ(shown.size(), 1u);
    }

    // One-digit parts are padded with zeros: 7 March 2026 at 9:05:02 gives 20260307 and 090502.
    EXPECT_EQ(AppCommands::diagnosticsFileName(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 2))),
              "Tolvane-Diagnostics-20260307-090502.zip");
}

TEST_F(AppCommandsFixture, CheckForUpdatesWaitsForTheUpdater) {
    // With neither hook set, the item has nothing to start and is disabled.
    EXPECT_FALSE(commands->checkForUpdatesItem()->isEnabled());
    bool can = false;
    int checks = 0;
    commands->canCheckForUpdates = [&] { return can; };
    commands->checkForUpdates = [&] { ++checks; };
    // The hooks are plain members, so refresh() is called for the item to take up their present
    // answer. The same goes for the later change of `can`.
    commands->refresh();
    EXPECT_FALSE(commands->checkForUpdatesItem()->isEnabled());
    can = true;
    commands->refresh();
    EXPECT_TRUE(commands->checkForUpdatesItem()->isEnabled());
    commands->checkForUpdatesItem()->trigger();
    EXPECT_EQ(checks, 1);
}

TEST_F(AppCommandsFixture, FactoryResetAsksFirstAndCancelChangesNothing) {
    std::vector<std::string> asked;
    // Stands in for the alert and answers as Cancel does. The question and its explanation are
    // recorded one after the other, so `asked` ends up with two entries.
    commands->factoryReset.confirm = [&](const std::string& message, const std::string& informative) {
        asked.push_back(message);
        asked.push_back(informative);
        return false;
    };
    // Fails the test if a reset goes ahead after the refusal, instead of ending the test process.
    commands->factoryReset.exit = [](int) { FAIL() << "the process would end"; };
    // A setting written beforehand, so that erased settings would show in the check of the stored
    // value below.
    model->setShowDeviceFrame(false);
    commands->factoryResetItem()->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return !asked.empty(); }));
    EXPECT_EQ(asked, (std::vector<std::string>{"Factory Reset Tolvane?",
                                               "Erases all settings and data, then relaunches. Recordings and "
                                               "screenshots are kept."}));
    // Gives a reset that went on in spite of the answer a chance to act before the checks.
    runEvents();
    EXPECT_EQ(defaults->boolean("showDeviceFrame"), false);
    EXPECT_FALSE(model->shuttingDown());
}

TEST_F(AppCommandsFixture, TheFactoryResetAlertStartsOnCancelSoNoKeyResets) {
    // Answers the alert once it is up, with the key or click the case gives.
    auto answer = [](std::function<void(QMessageBox&)> act) {
        // askFactoryReset() doesn't return until the alert is answered, so the answer is scheduled
        // before the call. The timer fires from the alert's own event loop and deletes itself when
        // done.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Not up yet: the next tick, 10 ms later, looks again.
            if (!alert || !alert->isVisible()) return;
            // Stopped before acting, so that an act which runs events can't be started a second
            // time.
            timer->stop();
            timer->deleteLater();
            act(*alert);
        });
        timer->start(10);
    };
    auto button = [](QMessageBox& alert, const QString& text) {
        for (QAbstractButton* b : alert.buttons())
            if (b->text() == text) return b;
        return static_cast<QAbstractButton*>(nullptr);
    };

    // Return, Enter, Space and Escape, pressed where the keyboard is as the
    // alert comes up: each is Cancel, which has the keyboard.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        // Capturing `key` by reference works because the alert is answered within the
        // askFactoryReset() call of the same pass.
        answer([&](QMessageBox& alert) {
            EXPECT_EQ(alert.icon(), QMessageBox::Critical);
            EXPECT_EQ(alert.text(), "Factory Reset Tolvane?");
            QWidget* focused = alert.focusWidget();
            ASSERT_TRUE(focused);
            EXPECT_EQ(focused, button(alert, "Cancel"));
            // focusWidget() names the widget that has the keyboard once its window is active,
            // while hasFocus() also needs the window to be active now. The second half allows for
            // a display that doesn't activate the alert.
            EXPECT_TRUE(focused->hasFocus() || !alert.isActiveWindow());
            QTest::keyClick(focused, key);
        });
        EXPECT_FALSE(AppCommands::askFactoryReset(nullptr, "Factory Reset Tolvane?", "Erases all settings."));
    }

    answer([&](QMessageBox& alert) {
        auto* reset = button(alert, "Factory Reset");
        ASSERT_TRUE(reset);
        EXPECT_EQ(alert.buttonRole(reset), QMessageBox::DestructiveRole);
        // Clicked directly, since the keys above all end in Cancel. This is the one path here that
        // returns true.
        reset->click();
    });
    EXPECT_TRUE(AppCommands::askFactoryReset(nullptr, "Factory Reset Tolvane?", "Erases all settings."));
}

TEST_F(AppCommandsFixture, TheEditingItemsWorkOnTheFocusedTextField) {
    auto* field = new QLineEdit(window->centralWidget());
    window->centralWidget()->layout()->addWidget(field);
    showFocused();
    // Without a text field in focus they wait.
    for (QAction* action : edit->actions())
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        }

    field->setFocus();
    // The editing items follow the focused widget, so the focus must have arrived before they are
    // looked at.
    ASSERT_TRUE(runEventsUntil([&] { return field->hasFocus(); }));
    // setText() also clears the field's undo history, so the Undo below can only take back edits
    // made through the menu items.
    field->setText("hello");
    auto item = [&](const char* title) {
        for (QAction* action : edit->actions())
            if (action->text() == title) return action;
        return static_cast<QAction*>(nullptr);
    };
    ASSERT_TRUE(item("Select All")->isEnabled());
    item("Select All")->trigger();
    EXPECT_EQ(field->selectedText(), "hello");
    item("Cut")->trigger();
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "hello");
    // Pasted twice so that one Undo has a visible result: "hellohello" goes back to "hello", not
    // to an empty field.
    item("Paste")->trigger();
    item("Paste")->trigger();
    EXPECT_EQ(field->text(), "hellohello");
    item("Undo")->trigger();
    EXPECT_EQ(field->text(), "hello");
}

// A mirror with the focus takes Copy and Paste, and only those: Paste puts
// this computer's clipboard text on the device.
TEST_F(AppCommandsFixture, AFocusedMirrorTakesCopyAndPaste) {
    // Records the calls made to it, so the test can read what Paste sent.
    auto engine = std::make_shared<RecordingMirrorEngine>(std::make_shared<tolvane::testing::ImageSurface>());
    auto* mirror =
        new DeviceScreenView(DeviceSession::make(engine->device(), engine), window->centralWidget());
    mirror->setMinimumSize(100, 200);
    window->centralWidget()->layout()->addWidget(mirror);
    showFocused();
    mirror->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return mirror->hasFocus(); }));
    // Emits the menu's signal by name, as opening the menu would, so the items are brought up to
    // date without a popup on screen.
    QMetaObject::invokeMethod(edit, "aboutToShow");
    std::map<std::string, bool> enabled;
    for (QAction* action : edit->actions())
        if (!action->isSeparator()) enabled[action->text().toStdString()] = action->isEnabled();
    EXPECT_EQ(enabled, (std::map<std::string, bool>{{"Undo", false},
                                                    {"Redo", false},
                                                    {"Cut", false},
                                                    {"Copy", true},
                                                    {"Paste", true},
                                                    {"Select All", false}}));

    // Drops the calls recorded so far, so a "type" call found below comes from the Paste.
    engine->clear();
    QApplication::clipboard()->setText(QStringLiteral("pasted here"));
    for (QAction* action : edit->actions())
        if (action->text() == "Paste") action->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return !engine->calls("type").empty(); }));
    EXPECT_EQ(engine->calls("type").front().text, "pasted here");
}

TEST_F(AppCommandsFixture, TheMainWindowCarriesTheAppsMenusWithQuitLastInFile) {
    // Declared before the window that takes it by reference, so it is destroyed after it.
    AppDelegate delegate(*windows);
    MainWindow main(model, *windows, delegate);
    std::vector<std::string> menus;
    std::map<std::string, QMenu*> byTitle;
    for (QAction* action : main.menuBar()->actions()) {
        if (!action->menu()) continue;
        // The "&" marks a menu's mnemonic. text() returns a copy, so removing it leaves the real
        // title alone.
        menus.push_back(action->text().remove('&').toStdString());
        byTitle[menus.back()] = action->menu();
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"File", "Edit", "View", "Device", "Hierarchy", "Window", "Help"}));
    EXPECT_EQ(titles(byTitle["File"]), (std::vector<std::string>{"New Canvas", "|", "Close Window", "|", "Quit Tolvane"}));
    EXPECT_EQ(titles(byTitle["Edit"]), (std::vector<std::string>{"Undo", "Redo", "|", "Cut", "Copy", "Paste",
                                                                 "Select All", "|", "Copy Screen", "|", "Settings…"}));
    // QMenu by default hides separators at either end when it is shown, but actions() still lists
    // them, hence the outer bars.
    EXPECT_EQ(titles(byTitle["View"]), (std::vector<std::string>{"|", "Zoom In", "Zoom Out", "Actual Size",
                                                                 "Zoom to Fit", "|", "Show Device Frame", "|"}));
    EXPECT_EQ(titles(byTitle["Help"]).back(), "About Tolvane");
}
