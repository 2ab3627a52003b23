// The General pane over a real app model: each switch and picker stores its
// setting and reads it back, the idle picker follows its switch, the login
// entry is written in the desktop's autostart folder (and a failure shows
// why), and the update switches read the update framework back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>

#include <filesystem>

#include "PlayedUpdateFramework.h"
#include "SettingsRig.h"
#include "analytics/Analytics.h"
#include "platform/URLLoading.h"
#include "settings/GeneralSettingsView.h"
#include "settings/SettingsRow.h"
#include "updates/Updater.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Holds the rig, the pane under test and the answer the pane gets about the tray. A test prepares
// first (a stored setting, `tray`, the environment) and then calls open(), because the model and
// the pane are built there.
struct GeneralPaneFixture : ::testing::Test {
    SettingsRig rig;
    std::unique_ptr<GeneralSettingsView> pane;

    // The desktop has a tray unless a test takes it away.
    bool tray = true;

    // The hook is static, so it is shared by all panes made while it is set. It reads `tray` when
    // asked, so a test can change the answer between two panes.
    void SetUp() override {
        GeneralSettingsView::setTrayAvailable([this] { return tray; });
    }
    // Makes the model only if the rig has none yet, so defaults set earlier in a test are in place
    // when the model is built. Without an argument the pane has no updater. A failed wait at the
    // end returns from open(), not from the test that called it.
    void open(std::shared_ptr<Updater> updater = nullptr) {
        if (!rig.model) rig.make();
        pane = std::make_unique<GeneralSettingsView>(rig.model, std::move(updater));
        // Points the login entry into the rig's own folder before the pane is shown, so clicking
        // the switch writes there and not in the autostart folder of whoever runs the tests.
        pane->setLoginItem(
            LoginItem(rig.dir.path() / "autostart" / "tolvane.desktop", "/opt/tolvane/bin/Tolvane"));
        pane->resize(700, 1200);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    // The pane goes first, while the rig and its model are still alive. The hook holds a pointer
    // to this fixture, so it must be emptied before the fixture ends.
    void TearDown() override {
        pane.reset();
        GeneralSettingsView::setTrayAvailable({});
    }
};

TEST_F(GeneralPaneFixture, EachSwitchStoresItsSettingAndShowsItAgain) {
    open();
    // Member pointers let one loop drive all the switches and a second loop read them from another
    // pane. `initially` is what a switch shows with nothing stored for its key.
    const struct {
        QCheckBox* (GeneralSettingsView::*control)() const;
        const char* key;
        bool initially;
    } switches[] = {
        {&GeneralSettingsView::menuBar, "showsMenuBarExtra", true},
        {&GeneralSettingsView::autoMirror, "autoMirror", false},
        {&GeneralSettingsView::freeCamera, "releaseCameraWhenIdle", true},
        {&GeneralSettingsView::cleanStatusBar, "cleanStatusBar", false},
        {&GeneralSettingsView::deviceFrame, "showDeviceFrame", true},
        {&GeneralSettingsView::slimSimulators, "slimSimulators", true},
        {&GeneralSettingsView::shutDownIdle, "shutDownIdleSimulators", true},
    };
    // One click per switch, so both the stored value and the box must end as the opposite of
    // `initially`: autoMirror goes from false to true, menuBar from true to false.
    for (const auto& row : switches) {
        QCheckBox* box = (pane.get()->*row.control)();
        EXPECT_EQ(box->isChecked(), row.initially) << row.key;
        clickSettingsControl(box);
        EXPECT_EQ(rig.defaults->boolean(row.key), !row.initially) << row.key;
        EXPECT_EQ(box->isChecked(), !row.initially) << row.key;
    }
    // A pane made afresh reads them back.
    GeneralSettingsView again(rig.model, nullptr);
    // This pane is not shown or clicked, so its boxes can have their state only from what the
    // first pane stored.
    for (const auto& row : switches)
        EXPECT_EQ((again.*row.control)()->isChecked(), !row.initially) << row.key;
    // Seven switches were clicked but six names are expected, in click order: cleanStatusBar
    // reports no event. The names are gathered after the second pane was read, so an event sent by
    // merely building a pane would show up here too.
    std::vector<std::string> names;
    for (const auto& [name, value] : rig.settingEvents) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"menu_bar", "auto_mirror", "release_camera_when_idle",
                                               "device_frame", "slim_simulators", "idle_shutdown"}));
}

// Each switch and picker whose row explains it is described by that line on
// the accessibility bus, as a screen reader reads it beside the control.
TEST_F(GeneralPaneFixture, EveryControlIsDescribedByTheLineThatExplainsIt) {
    open();
    int described = 0;
    for (auto* row : pane->findChildren<SettingsRow*>()) {
        // Looks at direct children only, so a control is compared with the detail of the row that
        // holds it and not with that of a row further out.
        for (QWidget* control : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!qobject_cast<QCheckBox*>(control) && !qobject_cast<QComboBox*>(control)) continue;
            SCOPED_TRACE(control->accessibleName().toStdString());
            // Holds for rows without a detail as well: there the description must be empty. Such
            // rows are not counted below.
            EXPECT_EQ(control->accessibleDescription(), row->detail());
            if (!row->detail().isEmpty()) ++described;
        }
    }
    // Without a minimum the test would also pass if the loops found no rows or if all details were
    // empty.
    EXPECT_GE(described, 8);
}

TEST_F(GeneralPaneFixture, WithoutATrayTheMenuBarSwitchSaysThereIsNoneAndKeepsTheSetting) {
    // Must come before open(), so that the hook already answers false while the pane is being
    // built.
    tray = false;
    open();
    EXPECT_FALSE(pane->menuBar()->isEnabled());
    EXPECT_FALSE(pane->menuBar()->isChecked());
    EXPECT_EQ(pane->menuBarRow()->detail(),
              "This desktop shows no tray icons, so Tolvane can't put its menu there. Your devices and the MCP "
              "server are in the main window.");
    // The box shows unchecked, yet the setting is still true: showing the switch as off must not
    // write that back, or the menu would stay away on a desktop that has a tray.
    EXPECT_TRUE(rig.model->showsMenuBarExtra().get());

    // A desktop with a tray shows the setting as stored, and what it does.
    tray = true;
    GeneralSettingsView withTray(rig.model, nullptr);
    EXPECT_TRUE(withTray.menuBar()->isEnabled());
    EXPECT_TRUE(withTray.menuBar()->isChecked());
    EXPECT_EQ(withTray.menuBarRow()->detail(),
              "See your devices and the MCP server from the system tray, with the window closed.");
}

TEST_F(GeneralPaneFixture, ThePickersStoreTheChosenValue) {
    open();
    // Emitting activated() runs the pane's handler without moving the picker's own index. The text
    // read after the second choice is therefore what the pane itself set, not a leftover of a
    // click.
    pane->connection()->activated(1);
    EXPECT_EQ(rig.defaults->string("nativeTransport"), "usb");
    EXPECT_EQ(rig.model->nativeTransport().get(), NativeTransport::usb);
    pane->connection()->activated(2);
    EXPECT_EQ(rig.defaults->string("nativeTransport"), "wifi");
    EXPECT_EQ(pane->connection()->currentText(), "Wi-Fi Only");

    EXPECT_EQ(pane->shutDownAfter()->currentText(), "30 minutes");
    // Looks the entry up by its minutes, so the test does not depend on its place in the list: 120
    // is stored as 120 and shown as "2 hours".
    pane->shutDownAfter()->activated(pane->shutDownAfter()->findData(120));
    EXPECT_EQ(rig.defaults->integer("idleShutdownMinutes"), 120);
    EXPECT_EQ(pane->shutDownAfter()->currentText(), "2 hours");

    EXPECT_EQ(pane->recordingFormat()->currentText(), "MP4");
    pane->recordingFormat()->activated(1);
    EXPECT_EQ(rig.defaults->string("recordingFormat"), "mov");
    EXPECT_EQ(rig.model->recordingFormat().get(), RecordingFormat::mov);
}

TEST_F(GeneralPaneFixture, TheIdlePickerIsDisabledWhileIdleShutdownIsOffAndKeepsItsValue) {
    // Stored before open() makes the model, so the picker starts at "1 hour" instead of the "30
    // minutes" it shows with nothing stored.
    rig.defaults->set("idleShutdownMinutes", 60);
    open();
    EXPECT_TRUE(pane->shutDownAfter()->isEnabled());
    // Idle shutdown is on by default, so this first click turns it off and the next one turns it
    // on again.
    clickSettingsControl(pane->shutDownIdle());
    EXPECT_FALSE(pane->shutDownAfter()->isEnabled());
    EXPECT_EQ(pane->shutDownAfter()->currentText(), "1 hour");
    EXPECT_EQ(rig.defaults->integer("idleShutdownMinutes"), 60);
    clickSettingsControl(pane->shutDownIdle());
    EXPECT_TRUE(pane->shutDownAfter()->isEnabled());
}

TEST_F(GeneralPaneFixture, OpenAtLoginWritesTheAutostartEntryAndAFailureSaysWhy) {
    open();
    const auto entry = rig.dir.path() / "autostart" / "tolvane.desktop";
    const QString usual = "Start Tolvane when you log in, so your agents can reach your devices at any time.";
    EXPECT_FALSE(pane->openAtLogin()->isChecked());
    EXPECT_EQ(pane->loginRow()->detail(), usual);
    clickSettingsControl(pane->openAtLogin());
    ASSERT_TRUE(std::filesystem::exists(entry));
    const std::string text = readFile(entry);
    EXPECT_NE(text.find("Exec=\"/opt/tolvane/bin/Tolvane\""), std::string::npos);
    EXPECT_TRUE(pane->openAtLogin()->isChecked());
    // Turning the switch off removes the file itself; it does not leave an entry marked as
    // disabled.
    clickSettingsControl(pane->openAtLogin());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(pane->openAtLogin()->isChecked());
    std::vector<std::string> names;
    for (const auto& [name, value] : rig.settingEvents) names.push_back(name);
    // One event for turning it on and one for turning it off, both under the same name.
    EXPECT_EQ(names, (std::vector<std::string>{"open_at_login", "open_at_login"}));

    // A file where the folder should be: registering fails, the switch shows the system's state.
    writeFile(rig.dir.path() / "blocked", "");
    // The parent of this entry is a plain file, so neither the folder nor the entry can be
    // created, and the click below has to fail.
    pane->setLoginItem(LoginItem(rig.dir.path() / "blocked" / "tolvane.desktop", "/opt/tolvane/bin/Tolvane"));
    clickSettingsControl(pane->openAtLogin());
    EXPECT_FALSE(pane->openAtLogin()->isChecked());
    EXPECT_NE(pane->loginRow()->detail(), usual);
    EXPECT_TRUE(pane->loginRow()->detail().contains("blocked"));
    // Still the two events from before: a change that failed is not reported.
    EXPECT_EQ(rig.settingEvents.size(), 2u);
    // The entry made by hand while the pane was away shows once it appears again.
    pane->setLoginItem(LoginItem(entry, "/opt/tolvane/bin/Tolvane"));
    // Written after setLoginItem(), when the entry did not exist, so it is hiding and showing the
    // pane that makes it look again.
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=Tolvane\n");
    pane->hide();
    pane->show();
    EXPECT_TRUE(pane->openAtLogin()->isChecked());
    EXPECT_NE(pane->loginRow()->detail(), usual) << "a failure's text stays until a change succeeds";
    // The switch is on here, so this click removes the entry. That change succeeds, and the usual
    // text replaces the failure's.
    clickSettingsControl(pane->openAtLogin());
    EXPECT_EQ(pane->loginRow()->detail(), usual);
}

TEST(GeneralPaneLoginItem, AnEntryTheDesktopIsToldToSkipCountsAsOff) {
    TempDir dir;
    const auto file = dir.path() / "a.desktop";
    // One item is used for all the contents below: status() has to read the file each time, not
    // remember an earlier answer. With no file yet it is notRegistered.
    LoginItem item(file, "/usr/bin/Tolvane");
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    for (const char* skipped : {"Hidden=true", "X-GNOME-Autostart-enabled=false", "Hidden=True"}) {
        writeFile(file, std::string("[Desktop Entry]\nType=Application\n") + skipped + "\n");
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered) << skipped;
    }
    // Hidden counts only within the [Desktop Entry] group. Here it belongs to an action's group,
    // so the entry is still enabled.
    writeFile(file, "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n");
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    // A path the desktop would split or expand stays one argument.
    LoginItem odd(file, "/opt/my $HOME/\"x\"/100%");
    // Inside the quotes `$` and `"` each get a backslash, and `%` is doubled because a single one
    // starts a field code in an Exec line. So `100%` is written as `100%%`, and the space needs
    // nothing beyond the quotes.
    odd.registerItem();
    EXPECT_NE(readFile(file).find("Exec=\"/opt/my \\$HOME/\\\"x\\\"/100%%\""), std::string::npos)
        << readFile(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // st_mode also carries the file's type, so it is masked down to the permission bits: the owner
    // may write, everyone may read.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(GeneralPaneFixture, TheUpdateSwitchesReadTheFrameworkBack) {
    // Both flags start off, before the updater and the pane are built, so the first checks show
    // values read from the framework.
    auto framework = std::make_shared<PlayedUpdateFramework>();
    framework->checks = false;
    framework->downloads = false;
    // Its loader answers each request with an empty 200, so nothing sent through it leaves the
    // test.
    auto analytics = Analytics::create(
        UserDefaults::inMemory(), rig.dir.path() / "pending.json",
        [](const URLRequest&) {
            return URLLoading::Response{200, {}};
        },
        [] { return std::chrono::system_clock::now(); });
    auto updater =
        Updater::create(analytics, Updater::Services{framework, rig.defaults, nullptr, [] { return 0.0; }});
    open(updater);
    EXPECT_FALSE(pane->checksForUpdates()->isChecked());
    EXPECT_FALSE(pane->installsUpdates()->isEnabled());
    EXPECT_EQ(pane->updatesRow()->detail(), "Not checked yet");
    EXPECT_FALSE(pane->checkNow()->isEnabled());

    clickSettingsControl(pane->checksForUpdates());
    EXPECT_TRUE(framework->checks);
    EXPECT_TRUE(pane->installsUpdates()->isEnabled());
    clickSettingsControl(pane->installsUpdates());
    EXPECT_TRUE(framework->downloads);
    EXPECT_TRUE(pane->installsUpdates()->isChecked());
    // The framework turning downloads off with checks shows at once.
    clickSettingsControl(pane->checksForUpdates());
    EXPECT_FALSE(framework->checks);
    // Compared with the framework's own flag, not with a fixed value: the switch has to show
    // whatever the framework made of downloads when checks went off.
    EXPECT_EQ(pane->installsUpdates()->isChecked(), framework->downloads);
    EXPECT_FALSE(pane->installsUpdates()->isEnabled());

    // Set before setCanCheck(), whose change the pane picks up while events run. By then the row
    // can already read the time: three hours back gives "3 hours ago".
    framework->last = std::chrono::system_clock::now() - std::chrono::hours(3);
    framework->setCanCheck(true);
    EXPECT_TRUE(runEventsUntil([&] { return pane->checkNow()->isEnabled(); }));
    EXPECT_EQ(pane->updatesRow()->detail(), "Last checked 3 hours ago");
    clickSettingsControl(pane->checkNow());
    EXPECT_EQ(framework->userChecks, 1);
}

}  // namespace

namespace {

TEST_F(GeneralPaneFixture, OnlyTheOtherLanguageAsksAndOnlyOpeningItsSettingsIsReported) {
    // Both variables are set before open(), so the picker starts at English whatever the language
    // or desktop of the machine that runs the test.
    ScopedEnv language{"TOLVANE_LANGUAGE", "en"};
    ScopedEnv desktop{"XDG_CURRENT_DESKTOP", nullptr};
    open();
    std::vector<QString> asked;
    bool opens = false;
    // Stands in for the question to the user: it notes the language asked about and answers with
    // `opens`, first no, later yes.
    pane->confirmLanguage = [&](const QString& name) {
        asked.push_back(name);
        return opens;
    };
    EXPECT_EQ(pane->language()->currentText(), "English");
    // Entry 0 is the language already shown, so choosing it asks nothing.
    pane->language()->activated(0);
    EXPECT_TRUE(asked.empty());
    pane->language()->activated(1);
    EXPECT_EQ(asked, std::vector<QString>{"简体中文"});
    EXPECT_EQ(pane->language()->currentText(), "English");
    EXPECT_TRUE(rig.settingEvents.empty());
    opens = true;
    // Even after a yes the picker goes back to English, the language the app is running in. What
    // tells this from the refusal before is the one event, which carries the code "zh-Hans" and
    // not the name shown.
    pane->language()->activated(1);
    EXPECT_EQ(pane->language()->currentText(), "English");
    ASSERT_EQ(rig.settingEvents.size(), 1u);
    EXPECT_EQ(rig.settingEvents[0].first, "language");
    EXPECT_EQ(rig.settingEvents[0].second, "zh-Hans");
}

}  // namespace
