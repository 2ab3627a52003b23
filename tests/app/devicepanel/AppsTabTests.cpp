// The Apps tab over a booted simulator of the stand-in xcrun, which comes
// with the test app: the list by category and filter, reloads, icons, and
// the actions judged by what the simulator itself then holds (its installed
// apps and running processes, its app data container); and the list of the
// virtual Android phone read without a mirror.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../settings/DeviceSettingsRig.h"
#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "StandardDefaults.h"
#include "TestApk.h"
#include "RecordingMirrorEngine.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "MirrorPictures.h"
#include "XvfbDisplay.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceAppsService.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "foundation/UserDefaults.h"
#include "devicepanel/AppsTab.h"
#include "devicepanel/FileTransfer.h"
#include "devicepanel/PaneMessage.h"
#include "devicepanel/TransferBar.h"
#include "android/ScrcpyConnection.h"
#include "devices/AndroidPhone.h"
#include "support/ImageSurface.h"
#include "registry/DeviceRegistry.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorDeviceFiles.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

// The identifier of the app a new simulator already holds, so the Developer list of an untouched
// phone is exactly this one entry.
constexpr const char* appsTestApp = "com.vantorel.tolvane.testapp";

// A mirroring engine whose app calls go to the simulator through the
// framework's simctl calls.
class AppsTabSimulatorEngine : public RecordingMirrorEngine {
  public:
    using RecordingMirrorEngine::launchApp;
    using RecordingMirrorEngine::RecordingMirrorEngine;
    // Goes to the simulator named by the engine's device, so a launch appears in that simulator's
    // own process record and a refusal is the simulator's. The using declaration above keeps other
    // overloads of the base class visible, which this override would hide.
    void launchApp(const std::string& bundleID) override {
        Simctl::launch(device().udid.text(), bundleID, {}, {}, false);
    }
    void terminateApp(const std::string& bundleID) override {
        Simctl::terminate(device().udid.text(), bundleID);
    }
    using RecordingMirrorEngine::listApps;
    // Reads the installed apps from the simulator on each call, in place of the base engine's
    // answer.
    std::vector<DeviceCtl::AppInfo> listApps() override { return Simctl::apps(device().udid.text()); }
    void uninstallApp(const std::string& bundleID) override {
        Simctl::uninstall(device().udid.text(), bundleID);
    }
};

// One booted simulator in a model of its own, with the file panels, alerts and reveals replaced by
// members a test sets or reads. Nothing is mirrored until mirror() runs, and there is no pane
// until open() does, so a test can prepare the device and the defaults first.
struct AppsTabRig : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    StandInSimulators sims;
    TempDir folder;
    std::shared_ptr<AppModel> model;
    std::string udid;
    DeviceRecord record;
    std::shared_ptr<AppsTabSimulatorEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::unique_ptr<AppsPane> pane;
    // The names of the features the model reports as used, in order. Tests read them as the sign
    // that an action went ahead.
    std::vector<std::string> features;
    std::vector<std::pair<QString, QString>> alerts;
    std::vector<fs::path> revealed;
    // What the open panel answers; it holds no value until a test sets it. savedFile does the same
    // for the save panel.
    std::optional<QString> chosenFile;
    std::optional<QString> savedFile;

    void SetUp() override {
        qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        // The registry and the model get the same defaults object, which lives in memory, so
        // settings don't carry over from one test to the next.
        services.registry = DeviceRegistry::create(std::move(sources));
        services.handoff = std::make_shared<HandoffCenter>();
        // Containers fetched for showing are cached under the temporary folder and go with it.
        services.deviceFiles = std::make_shared<SimulatorDeviceFiles>(folder.path() / "cache");
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        udid = sims.create("Apps Phone");
        sims.boot(udid);
        record = bootedPhoneRecord(udid, "Apps Phone");
        // Stored before open() selects the device by its udid, so the selection has a record
        // behind it.
        model->registry()->store(record);
    }
    void TearDown() override {
        // The pane goes before the model it shows, and the session is stopped in between. The
        // events run afterwards, so work they left queued is finished before the simulators shut
        // down.
        pane.reset();
        // Only tests that called mirror() have a session.
        if (session) session->stop();
        model.reset();
        runEvents();
        // Shutting down is only cleaning up, so its failure doesn't decide the test.
        try {
            sims.run({"simctl", "shutdown", "all"});
        } catch (const std::exception&) {
        }
    }

    // The device streams in the model, so launching and quitting are offered.
    void mirror() {
        // The engine gets the rig's record, so its calls reach the same simulator the pane lists.
        engine = std::make_shared<AppsTabSimulatorEngine>(std::make_shared<tolvane::testing::ImageSurface>(), record);
        session = DeviceSession::make(record, engine);
        // Puts the session straight into the model. This works before or after open(): the launch
        // test adds it to a pane already showing, the replacement tests before there is one.
        AppModelMediaTestAccess::addSession(*model, session);
    }

    // Selects the device and shows the pane over it. The reference is good until the pane member
    // is reset.
    AppsPane& open() {
        model->select(udid);
        // A stored category has to be in the defaults by now, since the pane picks its first
        // category as it is made.
        pane = std::make_unique<AppsPane>(model);
        AppsPane::Panels panels;
        // Each panel reads the rig's member when it is called, so a test can set its answer after
        // open() and change it between two actions.
        panels.openFile = [this](const QString&, const QString&, bool) { return chosenFile; };
        panels.saveFile = [this](const QString&, const QString&, const QString&) { return savedFile; };
        panels.reveal = [this](const fs::path& item) { revealed.push_back(item); };
        panels.alert = [this](const QString& message, const QString& text) {
            alerts.emplace_back(message, text);
        };
        pane->setPanels(panels);
        pane->resize(360, 500);
        pane->show();
        return *pane;
    }
    // Waits for a read that ended with apps. It looks at the whole list, so a filter hiding all
    // rows doesn't matter, but a read that fails with nothing listed keeps it waiting until the
    // time runs out.
    bool listed() {
        return runEventsUntil([&] { return !pane->loading() && !pane->allApps().empty(); });
    }
    // The test app as the listed pane has it (an empty record when it isn't listed).
    DeviceCtl::AppInfo listedTestApp() const {
        for (const auto& app : pane->allApps())
            if (app.bundleID == appsTestApp) return app;
        return {};
    }
    // Reads the rows of the list view, so category and filter have been applied, unlike in
    // allApps(). The identifier is kept under the first role after Qt::UserRole.
    std::vector<std::string> shownIDs() const {
        std::vector<std::string> ids;
        auto* rows = pane->list()->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            ids.push_back(rows->index(row, 0).data(Qt::UserRole + 1).toString().toStdString());
        return ids;
    }
    // Asks the simulator itself, so a pane that merely dropped the row can't pass for a removal.
    bool installedOnDevice(const std::string& bundleID) const {
        for (const auto& app : Simctl::apps(udid))
            if (app.bundleID == bundleID) return true;
        return false;
    }
    // What the simulator records of its running apps.
    bool runningOnDevice(const std::string& bundleID) const {
        const auto path = sims.home() / "devices" / udid / "runtime" / "processes.json";
        // No record file means that nothing is running.
        if (!fs::exists(path)) return false;
        const auto processes = nlohmann::json::parse(readFile(path));
        // An app may be listed with a null entry, which counts as not running. The key is tested
        // first because reading a missing key from a const JSON object is not allowed.
        return processes.contains(bundleID) && !processes[bundleID].is_null();
    }
    fs::path dataContainer(const std::string& bundleID) const {
        auto out = sims.run({"simctl", "get_app_container", udid, bundleID, "data"});
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // An app bundle with an icon, as a build would make it.
    fs::path iconApp(const std::string& bundleID, const std::string& name) const {
        const auto app = folder.path() / "Bundles" / (name + ".app");
        fs::create_directories(app);
        writeFile(
            app / "Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>" +
                bundleID + "</string><key>CFBundleName</key><string>" + name +
                "</string><key>CFBundleExecutable</key><string>" + name +
                "</string><key>CFBundleShortVersionString</key><string>2.5</string>"
                "<key>CFBundleIconFiles</key><array><string>AppIcon60x60</string></array></dict></plist>");
        // One solid colour, so a single pixel inside the icon is enough to tell whether it was
        // drawn.
        QImage picture(60, 60, QImage::Format_ARGB32);
        picture.fill(QColor(10, 200, 30));
        // The property list names the icon as AppIcon60x60, while the file carries the scale
        // suffix and the extension, so finding it takes matching the name with these added.
        picture.save(QString::fromStdString((app / "AppIcon60x60@2x.png").string()));
        return app;
    }
};

// The ways a person turns a destructive question down; Return is one of
// them, since the question defaults to Cancel.
const std::vector<std::pair<const char*, std::function<void(QMessageBox&)>>>& turningDown() {
    // Each entry pairs a name for the failure trace with a way to answer the box. A key press may
    // leave the box open and a click may delete it, so callers hold the box in a QPointer and
    // close it themselves if it is still there.
    static const std::vector<std::pair<const char*, std::function<void(QMessageBox&)>>> ways{
        {"Cancel", [](QMessageBox& box) { box.button(QMessageBox::Cancel)->click(); }},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
        {"Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }},
    };
    return ways;
}

}  // namespace

TEST_F(AppsTabRig, TheCategoryAndTheFilterNarrowTheReadListWithoutReadingAgain) {
    // A category that doesn't exist, stored before the pane is made: the picker has to fall back
    // to Developer.
    defaults->set("appsCategory", "Mystery");
    auto& tab = open();
    EXPECT_EQ(tab.categoryPicker()->currentText(), "Developer");
    ASSERT_TRUE(listed());
    EXPECT_EQ(shownIDs(), std::vector<std::string>{appsTestApp});
    // The number of commands run so far. It is compared again after all the category and filter
    // changes, so one extra read would show.
    const auto reads = sims.invocations().size();

    tab.categoryPicker()->setCurrentIndex(tab.categoryPicker()->findText("Apple"));
    // The choice is written back at once, replacing the unknown name.
    EXPECT_EQ(defaults->string("appsCategory"), "Apple");
    const auto apple = shownIDs();
    ASSERT_FALSE(apple.empty());
    EXPECT_EQ(std::count(apple.begin(), apple.end(), appsTestApp), 0);

    // A filter in the wrong case finds the app by its name; another by part
    // of the identifier; one matching nothing shows the category's title.
    tab.categoryPicker()->setCurrentIndex(tab.categoryPicker()->findText("All"));
    QTest::keyClicks(tab.filterField(), "tolvane test");
    EXPECT_EQ(shownIDs(), std::vector<std::string>{appsTestApp});
    tab.filterField()->setText("VANTOREL.TOLVANE");
    EXPECT_EQ(shownIDs(), std::vector<std::string>{appsTestApp});
    // Back to Developer before filtering everything out, because the message names the chosen
    // category.
    tab.categoryPicker()->setCurrentIndex(tab.categoryPicker()->findText("Developer"));
    tab.filterField()->setText("no such app");
    EXPECT_TRUE(shownIDs().empty());
    ASSERT_NE(tab.message(), nullptr);
    EXPECT_TRUE(tab.message()->isVisible());
    EXPECT_EQ(tab.message()->title(), "No Developer Apps");
    EXPECT_EQ(tab.message()->detail(),
              "Apps you build and run from Xcode or Tolvane show here. Choose All to see every app.");
    EXPECT_EQ(sims.invocations().size(), reads);

    // Reloading reads again, and an app installed meanwhile shows up.
    tab.filterField()->clear();
    // Comes after the count was compared, since installing is itself a command that would raise
    // it.
    sims.run({"simctl", "install", udid, iconApp("com.example.later", "Later").string()});
    QTest::mouseClick(tab.reloadButton(), Qt::LeftButton);
    // The filter has been cleared, so two rows mean the test app and the new one, both under
    // Developer.
    EXPECT_TRUE(runEventsUntil([&] { return shownIDs().size() == 2 && !tab.loading(); }));
    EXPECT_TRUE(tab.reloadButton()->isEnabled());
}

TEST_F(AppsTabRig, ADeviceThatIsNotRunningShowsWhyAndAFailedReloadKeepsTheList) {
    auto& tab = open();
    ASSERT_TRUE(listed());
    sims.shutdown(udid);
    // A copy, so the rig's own record still describes a booted phone. Both the simulator and the
    // stored record are now off, and the reload meets a device that isn't running.
    auto off = record;
    off.simulator->state = SimulatorState::shutdown;
    model->registry()->store(off);
    QTest::mouseClick(tab.reloadButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return !tab.loading() && tab.error().has_value(); }));
    // The kept list still shows; the failure only shows once nothing does.
    EXPECT_EQ(shownIDs(), std::vector<std::string>{appsTestApp});
    // Hides the kept rows. With none left to show, the message gives the failure as its title and
    // not "No Developer Apps".
    tab.setFilter("nothing matches this");
    ASSERT_NE(tab.message(), nullptr);
    EXPECT_EQ(tab.message()->title(), "Couldn't list the apps");
    EXPECT_EQ(tab.message()->detail(), "Start Apps Phone to see its apps.");

    // A tab shown anew starts without the failure; with nothing selected it
    // says so and offers neither install nor reload.
    pane.reset();
    model->select(std::nullopt);
    // A local pane without replaced panels, which is enough because nothing here opens one. It is
    // gone before TearDown drops the model.
    AppsPane fresh(model);
    fresh.show();
    runEvents();
    ASSERT_NE(fresh.message(), nullptr);
    EXPECT_EQ(fresh.message()->title(), "No device selected");
    EXPECT_FALSE(fresh.installButton()->isEnabled());
    EXPECT_FALSE(fresh.reloadButton()->isEnabled());
}

TEST_F(AppsTabRig, AnInstalledAppAppearsWithItsIconDrawnInItsRow) {
    auto& tab = open();
    ASSERT_TRUE(listed());
    EXPECT_EQ(tab.installButton()->toolTip(), "Install an app (.ipa or .app)…");
    // The bundle is made now, after the first list was read, so the second row can only come from
    // the install and the read that follows it.
    chosenFile = QString::fromStdString(iconApp("com.example.green", "Green").string());
    QTest::mouseClick(tab.installButton(), Qt::LeftButton);
    // The row and its icon may arrive at different times, so the wait is for the read to end, the
    // icon to be known and both rows to show.
    ASSERT_TRUE(runEventsUntil([&] {
        return !tab.loading() && tab.iconOf("com.example.green").has_value() && shownIDs().size() == 2;
    }));
    EXPECT_TRUE(installedOnDevice("com.example.green"));
    EXPECT_EQ(features, std::vector<std::string>{"install_app"});
    EXPECT_TRUE(fs::exists(*tab.iconOf("com.example.green")));
    EXPECT_TRUE(alerts.empty());

    const auto ids = shownIDs();
    // The row is looked up by identifier, so the test doesn't rest on the order of the list.
    const int row = int(std::find(ids.begin(), ids.end(), "com.example.green") - ids.begin());
    const QRect rect = tab.list()->visualRect(tab.list()->model()->index(row, 0));
    const QImage shot = tab.list()->viewport()->grab().toImage();
    // Samples a point 22 pixels in from the row's left edge at half its height, which has to lie
    // inside the icon.
    const QColor middle = shot.pixelColor(rect.left() + 8 + 14, rect.center().y());
    // The icon was filled with red 10, green 200, blue 30. The bounds leave room for scaling and
    // blending, while a white background with red at 255 would fail the second one.
    EXPECT_GT(middle.green(), 150) << middle.name().toStdString();
    EXPECT_LT(middle.red(), 80) << middle.name().toStdString();

    // A failed install names the file and keeps the list.
    chosenFile = QString::fromStdString((folder.path() / "Broken.app").string());
    QTest::mouseClick(tab.installButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return !alerts.empty() && !tab.loading(); }));
    EXPECT_EQ(alerts.front().first, "Unable to Install Broken.app");
    EXPECT_FALSE(alerts.front().second.isEmpty());
    EXPECT_EQ(shownIDs().size(), 2u);
}

TEST_F(AppsTabRig, UninstallAsksFirstAndThenTheAppIsGoneFromTheDevice) {
    auto& tab = open();
    ASSERT_TRUE(listed());
    EXPECT_FALSE(tab.uninstallButton()->isEnabled());
    // The button works on the selected row and is off until there is one.
    tab.list()->setCurrentIndex(tab.list()->model()->index(0, 0));
    ASSERT_TRUE(tab.uninstallButton()->isEnabled());

    // Cancel, Escape and Return all keep the app.
    for (const auto& [what, refuse] : turningDown()) {
        SCOPED_TRACE(what);
        QTest::mouseClick(tab.uninstallButton(), Qt::LeftButton);
        // The question doesn't block the click: it opens as a window of its own, so the test waits
        // for it and answers it afterwards.
        ASSERT_TRUE(runEventsUntil([&] { return tab.confirmation() && tab.confirmation()->isVisible(); }));
        EXPECT_EQ(tab.confirmation()->text(), "Uninstall Tolvane Test?");
        EXPECT_EQ(tab.confirmation()->informativeText(), "The app and its data are removed from Apps Phone.");
        // Turns null when the box is deleted, so the lines below can ask about it after it was
        // answered.
        QPointer<QMessageBox> box = tab.confirmation();
        refuse(*box);
        // Closes a box the key left open, so the next way starts without a question on screen.
        if (box && box->isVisible()) box->button(QMessageBox::Cancel)->click();
        ASSERT_TRUE(runEventsUntil([&] { return !box || !box->isVisible(); }));
        // Gives whatever the answer set off a chance to run before the device is asked about the
        // app.
        runEvents();
        EXPECT_TRUE(installedOnDevice(appsTestApp));
    }

    QTest::mouseClick(tab.uninstallButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return tab.confirmation() && tab.confirmation()->isVisible(); }));
    QPushButton* confirm = nullptr;
    // The confirming button is found by its text, as it has no standard role to ask for here.
    for (auto* button : tab.confirmation()->buttons())
        if (button->text() == "Uninstall") confirm = qobject_cast<QPushButton*>(button);
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    ASSERT_TRUE(runEventsUntil([&] { return shownIDs().empty(); }));
    EXPECT_FALSE(installedOnDevice(appsTestApp));
    // A refusal that went ahead anyway would have uninstalled it first.
    const auto invocations = sims.invocations();
    // In a recorded command the second word is the subcommand. Four questions were asked and three
    // turned down, so exactly one uninstall may appear.
    EXPECT_EQ(std::count_if(invocations.begin(), invocations.end(),
                            [](const auto& line) { return line.size() > 1 && line[1] == "uninstall"; }),
              1);
    EXPECT_EQ(tab.message()->title(), "No Developer Apps");
    EXPECT_TRUE(alerts.empty());
}

TEST_F(AppsTabRig, LaunchAndTerminateGoThroughTheSessionToTheDevice) {
    auto& tab = open();
    ASSERT_TRUE(listed());
    const auto app = tab.allApps();
    const auto testApp =
        *std::find_if(app.begin(), app.end(), [](const auto& a) { return a.bundleID == appsTestApp; });
    // Finds a menu entry by its visible text and gives null when there is none.
    auto item = [&](QMenu* menu, const QString& text) -> QAction* {
        for (auto* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    };
    {
        // The caller owns the menu it gets. With no session yet, launching and quitting are shown
        // but off, while uninstalling needs no mirror and is on.
        std::unique_ptr<QMenu> menu(tab.contextMenu(testApp));
        ASSERT_NE(item(menu.get(), "Launch"), nullptr);
        EXPECT_FALSE(item(menu.get(), "Launch")->isEnabled());
        EXPECT_FALSE(item(menu.get(), "Terminate")->isEnabled());
        EXPECT_TRUE(item(menu.get(), "Uninstall…")->isEnabled());
        // Fills the clipboard with other text first, so the identifier can only come from the menu
        // entry.
        QGuiApplication::clipboard()->setText("something else");
        item(menu.get(), "Copy Bundle Identifier")->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), appsTestApp);
    }

    mirror();
    runEvents();
    // A new menu, since the first one was made before there was a session.
    std::unique_ptr<QMenu> menu(tab.contextMenu(testApp));
    ASSERT_TRUE(item(menu.get(), "Launch")->isEnabled());
    item(menu.get(), "Launch")->trigger();
    // Judged by the simulator's process record and not by the call returning, because the launch
    // finishes after the trigger.
    EXPECT_TRUE(runEventsUntil([&] { return runningOnDevice(appsTestApp); }));
    item(menu.get(), "Terminate")->trigger();
    EXPECT_TRUE(runEventsUntil([&] { return !runningOnDevice(appsTestApp); }));
    EXPECT_FALSE(session->actionWarning().get().has_value());

    // A launch the device refuses is told over the device's controls.
    auto ghost = testApp;
    // An identifier that isn't installed, so the simulator refuses the launch; the name is changed
    // as well because the warning quotes it.
    ghost.bundleID = "com.example.ghost";
    ghost.name = "Ghost";
    // Called on the pane directly, as the list has no row for this app. The failure has to reach
    // the session's warning and leave the alert panel unused.
    tab.launch(ghost);
    ASSERT_TRUE(runEventsUntil([&] { return session->actionWarning().get().has_value(); }));
    EXPECT_EQ(session->actionWarning().get()->title, "Couldn't launch Ghost");
    EXPECT_TRUE(alerts.empty());
}

TEST_F(AppsTabRig, EachDeviceShowsItsOwnStoredListAtOnceWhenSelectedAgain) {
    // Installed on the first phone only. Its list has two apps and the other phone's has one, so a
    // mix-up between them shows in the number of rows.
    sims.run({"simctl", "install", udid, iconApp("com.example.only-on-a", "OnlyOnA").string()});
    auto& tab = open();
    ASSERT_TRUE(runEventsUntil([&] { return !tab.loading() && shownIDs().size() == 2; }));

    const auto other = sims.create("Other Phone");
    sims.boot(other);
    model->registry()->store(bootedPhoneRecord(other, "Other Phone"));
    model->select(other);
    ASSERT_TRUE(runEventsUntil([&] { return !tab.loading() && !tab.allApps().empty(); }));
    EXPECT_EQ(shownIDs(), std::vector<std::string>{appsTestApp});

    // Back on the first phone, its list shows before a new read ends.
    const auto reads = sims.invocations().size();
    model->select(udid);
    // One pass of events with no waiting: the two rows have to come from the stored list.
    runEvents();
    EXPECT_EQ(shownIDs().size(), 2u);
    // The stored list is a first answer only; the device is still read again after it is selected.
    EXPECT_TRUE(runEventsUntil([&] { return !tab.loading() && sims.invocations().size() > reads; }));
    // One list is kept per device, and both phones have been read.
    EXPECT_EQ(model->deviceApps().lists().get().size(), 2u);
}

TEST_F(AppsTabRig, TheDataContainerIsDownloadedIntoAPackageAndShownFromTheCache) {
    // Planted in the app's container on the device, so finding the same text in the package proves
    // where the copy came from.
    writeFile(dataContainer(appsTestApp) / "Documents" / "note.txt", "kept on the device");
    auto& tab = open();
    ASSERT_TRUE(listed());
    const auto testApp = listedTestApp();

    const auto package = folder.path() / "Saved" / "Test.xcappdata";
    // Only the parent folder is made here; the package itself has to come from the download.
    fs::create_directories(package.parent_path());
    savedFile = QString::fromStdString(package.string());
    tab.downloadContainer(testApp);
    // The transfer and its bar exist as soon as the call returns, without running events.
    ASSERT_NE(tab.transfer(), nullptr);
    ASSERT_NE(tab.transferBar(), nullptr);
    EXPECT_EQ(tab.transferBar()->titleLabel()->text(), "Downloading Tolvane Test's container");
    std::unique_ptr<QMenu> menu(tab.contextMenu(testApp));
    // The container entry is off while a transfer runs, so a second one can't be started from the
    // menu.
    for (auto* action : menu->actions()) {
        if (action->text() == "App Data Container") {
            EXPECT_FALSE(action->isEnabled());
        }
    }
    // The package is revealed at the end of the download, so both conditions together mean a
    // finished copy.
    ASSERT_TRUE(runEventsUntil([&] { return !tab.transfer() && !revealed.empty(); }));
    EXPECT_EQ(readFile(package / "AppData" / "Documents" / "note.txt"), "kept on the device");
    EXPECT_EQ(revealed.back(), package);
    EXPECT_EQ(features, std::vector<std::string>{"download_app_container"});
    EXPECT_EQ(tab.transferBar(), nullptr);

    // Showing asks for no place to save. It reveals an AppData folder in the cache, which makes
    // the second entry in revealed.
    tab.showContainer(testApp);
    ASSERT_TRUE(runEventsUntil([&] { return !tab.transfer() && revealed.size() == 2; }));
    EXPECT_EQ(revealed.back().filename(), "AppData");
    EXPECT_EQ(readFile(revealed.back() / "Documents" / "note.txt"), "kept on the device");
    EXPECT_TRUE(alerts.empty());

    // A container download that the service refuses tells why.
    savedFile = QString::fromStdString((folder.path() / "Saved" / "Missing.xcappdata").string());
    auto missing = testApp;
    missing.bundleID = "com.example.not-installed";
    tab.downloadContainer(missing);
    ASSERT_TRUE(runEventsUntil([&] { return !tab.transfer() && !alerts.empty(); }));
    EXPECT_EQ(alerts.front().first, "Unable to Download App Data Container");
}

TEST_F(AppsTabRig, AFileDroppedOnAnAppLandsInItsContainer) {
    auto& tab = open();
    ASSERT_TRUE(listed());
    const auto dropped = folder.path() / "Outside" / "dropped.txt";
    writeFile(dropped, "from this computer");
    // Under Developer the only row is the test app, so the first row's middle is a drop on that
    // app.
    const QRect rect = tab.list()->visualRect(tab.list()->model()->index(0, 0));
    // Qt's drag events only point at this data and don't own it, so it has to outlive the drop and
    // is deleted by the test.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    QDragEnterEvent enter(rect.center(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport, the part of an item view that receives drag events, in the order of a
    // real drag: enter, move, drop.
    QCoreApplication::sendEvent(tab.list()->viewport(), &enter);
    QDragMoveEvent move(rect.center(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tab.list()->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(rect.center()), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tab.list()->viewport(), &drop);
    ASSERT_TRUE(runEventsUntil([&] { return !tab.transfer(); }));
    // A dropped file goes into the container's Documents folder under its own name.
    EXPECT_EQ(readFile(dataContainer(appsTestApp) / "Documents" / "dropped.txt"), "from this computer");
    EXPECT_TRUE(alerts.empty());
    delete data;
}

TEST_F(AppsTabRig, AReplacementIsAskedForThenQuitsTheAppAndPutsTheFoldersInPlace) {
    // A marker in the old data. It has to be gone at the end, which tells a replacement from a
    // merge.
    writeFile(dataContainer(appsTestApp) / "Documents" / "old.txt", "before");
    mirror();
    // The app has to be running beforehand, or its being quit could not be seen.
    Simctl::launch(udid, appsTestApp, {}, {}, false);
    ASSERT_TRUE(runningOnDevice(appsTestApp));
    auto& tab = open();
    ASSERT_TRUE(listed());
    const auto testApp = listedTestApp();

    // The replacement holds Documents and an empty Library but no tmp, so not all three of the
    // folders named in the question are in it.
    const auto source = folder.path() / "Replacement";
    writeFile(source / "Documents" / "new.txt", "after");
    fs::create_directories(source / "Library");
    chosenFile = QString::fromStdString(source.string());
    tab.chooseReplacement(testApp);
    ASSERT_TRUE(runEventsUntil([&] { return tab.confirmation() && tab.confirmation()->isVisible(); }));
    EXPECT_EQ(tab.confirmation()->text(), "Replace Tolvane Test's data?");
    EXPECT_EQ(
        tab.confirmation()->informativeText(),
        "Its Documents, Library and tmp folders on Apps Phone are replaced with the ones in Replacement. The "
        "app is quit first.");
    // Opening the question doesn't count as using the feature; it is reported only once the
    // replacement goes ahead.
    EXPECT_TRUE(features.empty());
    for (auto* button : tab.confirmation()->buttons())
        if (button->text() == "Replace") button->click();
    // Checks for the reported feature as well, because a missing transfer alone would also be true
    // before one starts.
    ASSERT_TRUE(runEventsUntil([&] { return features.size() == 1 && !tab.transfer(); }));
    EXPECT_EQ(features, std::vector<std::string>{"replace_app_container"});
    // The container's path is asked for again rather than kept from before the replacement.
    EXPECT_EQ(readFile(dataContainer(appsTestApp) / "Documents" / "new.txt"), "after");
    EXPECT_FALSE(fs::exists(dataContainer(appsTestApp) / "Documents" / "old.txt"));
    EXPECT_FALSE(runningOnDevice(appsTestApp));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(AppsTabRig, ADeveloperAppDraggedOutOffersItsContainerAsAFile) {
    writeFile(dataContainer(appsTestApp) / "Documents" / "note.txt", "for the drag");
    auto& tab = open();
    ASSERT_TRUE(listed());
    auto* rows = tab.list()->model();
    const QModelIndex row = rows->index(0, 0);
    ASSERT_TRUE(rows->flags(row) & Qt::ItemIsDragEnabled);
    // The container is fetched while the drag data is being made: the package can be read right
    // afterwards without running events.
    std::unique_ptr<QMimeData> data(rows->mimeData({row}));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    const auto urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    const fs::path package = urls.front().toLocalFile().toStdString();
    // The drag offers one local file with the same kind of package a download makes, its content
    // under AppData.
    EXPECT_EQ(package.extension(), ".xcappdata");
    EXPECT_EQ(readFile(package / "AppData" / "Documents" / "note.txt"), "for the drag");

    // Apple's apps have no container to hand out.
    tab.setCategory(AppsPane::Category::apple);
    ASSERT_GT(rows->rowCount(), 0);
    EXPECT_FALSE(rows->flags(rows->index(0, 0)) & Qt::ItemIsDragEnabled);
}

TEST_F(AppsTabRig, CancellingATransferEndsItWithoutAnAlert) {
    auto& tab = open();
    ASSERT_TRUE(listed());
    const auto testApp = listedTestApp();
    // The device never answers where the container is.
    sims.addFault({{"command", {"simctl", "get_app_container"}}, {"hang", true}});
    savedFile = QString::fromStdString((folder.path() / "Never.xcappdata").string());
    tab.downloadContainer(testApp);
    ASSERT_NE(tab.transferBar(), nullptr);
    // Waits until the lookup has really been started, so the cancel has to end a command in
    // progress and not one still to come.
    ASSERT_TRUE(runEventsUntil([&] {
        for (const auto& line : sims.invocations())
            if (line.size() > 1 && line[1] == "get_app_container") return true;
        return false;
    }));
    QTest::mouseClick(tab.transferBar()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return tab.transfer() == nullptr; }));
    EXPECT_EQ(tab.transferBar(), nullptr);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(revealed.empty());
    // A cancelled download leaves no package behind at the chosen place.
    EXPECT_FALSE(fs::exists(folder.path() / "Never.xcappdata"));
}

// Turning the question down, whichever way, replaces nothing: the
// container still holds the device's own files, the app still runs and no
// transfer starts. Return is no way to say yes either.
TEST_F(AppsTabRig, AReplacementTurnedDownLeavesTheDataAndTheRunningAppAlone) {
    // One path serves for all rounds, since no round may replace the container.
    const auto documents = dataContainer(appsTestApp) / "Documents";
    writeFile(documents / "old.txt", "before");
    mirror();
    // The app runs through all three rounds, so a single quit in any of them fails the check that
    // follows.
    Simctl::launch(udid, appsTestApp, {}, {}, false);
    ASSERT_TRUE(runningOnDevice(appsTestApp));
    auto& tab = open();
    ASSERT_TRUE(listed());
    const auto testApp = listedTestApp();
    const auto source = folder.path() / "Replacement";
    writeFile(source / "Documents" / "new.txt", "after");
    chosenFile = QString::fromStdString(source.string());

    // The rounds use the same pane one after another, and each has to leave files, app and pane as
    // it found them for the next to mean anything.
    for (const auto& [what, refuse] : turningDown()) {
        SCOPED_TRACE(what);
        tab.chooseReplacement(testApp);
        ASSERT_TRUE(runEventsUntil([&] { return tab.confirmation() && tab.confirmation()->isVisible(); }));
        QPointer<QMessageBox> box = tab.confirmation();
        refuse(*box);
        // A key that left the question open closes it with Cancel.
        if (box && box->isVisible()) box->button(QMessageBox::Cancel)->click();
        ASSERT_TRUE(runEventsUntil([&] { return !box || !box->isVisible(); }));
        EXPECT_TRUE(tab.transfer() == nullptr && tab.transferBar() == nullptr) << "a transfer started";
        // Had a replacement started, it ends here and shows below.
        ASSERT_TRUE(runEventsUntil([&] { return !tab.transfer(); }));
        EXPECT_TRUE(features.empty());
        EXPECT_EQ(readFile(documents / "old.txt"), "before");
        EXPECT_FALSE(fs::exists(documents / "new.txt"));
        EXPECT_TRUE(runningOnDevice(appsTestApp));
        EXPECT_TRUE(alerts.empty());
    }
    // Looks through the recorded commands as well: an app quit and then started again would pass
    // the running checks above.
    for (const auto& line : sims.invocations())
        EXPECT_FALSE(line.size() > 1 && line[1] == "terminate") << "the app was quit";
}

// Only files go into a container: a drop that holds a folder or a path
// that is gone is refused by name, and nothing of the folder lands there.
TEST_F(AppsTabRig, ADropOfSomethingThatIsNotAFileIsRefusedByName) {
    auto& tab = open();
    ASSERT_TRUE(listed());
    const auto testApp = listedTestApp();
    const auto outside = folder.path() / "Outside";
    writeFile(outside / "Album" / "inside.txt", "in the folder");
    writeFile(outside / "loose.txt", "a file");
    // Looked up before the drops, so the expectations read the device's folder directly.
    const auto documents = dataContainer(appsTestApp) / "Documents";

    struct Case {
        const char* what;
        std::vector<fs::path> dropped;
        std::string refusal;
    };
    // The folder is tried alone, after a file and before one, so neither its place in the drop nor
    // a proper file beside it may change the refusal.
    const std::vector<Case> cases{
        {"a folder", {outside / "Album"}, "“Album” is not a file."},
        {"a file with a folder", {outside / "loose.txt", outside / "Album"}, "“Album” is not a file."},
        {"a folder before a file", {outside / "Album", outside / "loose.txt"}, "“Album” is not a file."},
        {"a path that is gone", {outside / "gone.txt"}, "“gone.txt” is not a file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the single alert expected below belongs to this drop.
        alerts.clear();
        tab.dropFiles(testApp, c.dropped);
        ASSERT_TRUE(runEventsUntil([&] { return !tab.transfer() && !alerts.empty(); }));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts.front().first.toStdString(), "Unable to Copy Files into App Data Container");
        EXPECT_EQ(alerts.front().second.toStdString(), c.refusal);
        // Neither the folder nor its content laid flat may appear in Documents.
        EXPECT_FALSE(fs::exists(documents / "Album"));
        EXPECT_FALSE(fs::exists(documents / "inside.txt"));
        EXPECT_FALSE(fs::exists(documents / "gone.txt"));
    }
}

// The virtual Android phone, reached through Debian's adb, for the tab to
// read without a mirror; the mirror's server file a placeholder the phone
// takes, unless the test goes without it.
struct AndroidAppsTab {
    // An adb server of the test's own, with the phone connected to it. Declared before the phone,
    // it is destroyed after it.
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    std::unique_ptr<ScopedEnv> port;
    TempDir local;
    std::shared_ptr<UserDefaults> standard = UserDefaults::inMemory();
    // Declared after the defaults it is built from, and destroyed before them.
    const tolvane::testing::StandardDefaults standardDefaults{standard};

    explicit AndroidAppsTab(bool withServer) {
        adb.connect(phone);
        // Made in the constructor because the port is known only once the server exists. The
        // variable sends adb clients started by the code under test to this server for as long as
        // the object lives.
        port = std::make_unique<ScopedEnv>("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
        if (withServer) useServerPlaceholder(local, *standard);
    }
    DeviceRecord record() const {
        // The single link is online and not USB, and carries the serial under which the phone is
        // known to adb.
        DeviceRecord android(
            AndroidPhone("pixel-1", {AndroidPhone::Link{false, phone.serial(), AndroidPhone::State::online}}));
        android.name = "Desk Pixel";
        return android;
    }
    void install(const std::string& package, const std::string& label) {
        const auto apk = local / (package + ".apk");
        writeApk(apk, {.package = package, .label = label});
        // Goes through the real adb command with the phone named by serial, so the package arrives
        // as a developer would install it.
        const auto installed = adb.run({"-s", phone.serial(), "install", apk.string()});
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    }
    // The packages the phone itself holds as the user's (not the system's).
    std::vector<std::string> userPackages() const {
        std::vector<std::string> packages;
        // The -3 option limits the package manager's list to packages that don't belong to the
        // system.
        std::istringstream lines(adb.run({"-s", phone.serial(), "shell", "pm", "list", "packages", "-3"}).out);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("package:")) packages.push_back(line.substr(8));
        // Sorted, so a comparison doesn't depend on the order in which the phone lists them.
        std::sort(packages.begin(), packages.end());
        return packages;
    }
};

// The names the list's rows show.
std::vector<std::string> shownNames(QListView* list) {
    // Collected in row order, so comparing the result checks the order of the list along with the
    // names.
    std::vector<std::string> names;
    auto* rows = list->model();
    for (int row = 0; row < rows->rowCount(); ++row)
        names.push_back(rows->index(row, 0).data(Qt::DisplayRole).toString().toStdString());
    return names;
}

// An Android phone read without its mirror lists its launcher apps as the
// mirror's server on the phone reads them: by their names, the ones the
// developer installed under Developer, the phone's own under All.
TEST_F(AppsTabRig, AnAndroidPhoneWithoutItsMirrorListsItsAppsByNameAndTellsTheDevelopersApart) {
    AndroidAppsTab android(true);
    // A name longer than the server's name column puts its package on a
    // line of its own.
    android.install("com.example.ledger", "Household Ledger and Budget Planner");
    const auto phone = android.record();
    model->registry()->store(phone);
    defaults->set("appsCategory", std::string("Developer"));
    // open() selects whatever udid holds, so pointing it at the phone makes the rig open the pane
    // on Android instead of the simulator.
    udid = phone.udid.text();
    auto& tab = open();
    tab.resize(420, 520);
    ASSERT_TRUE(listed()) << (tab.error() ? tab.error()->toStdString() : std::string("no error"));

    // The developer's apps are the ones the phone holds as the user's.
    std::vector<std::string> developer;
    for (const auto& app : tab.allApps())
        if (app.isDeveloperApp) developer.push_back(app.bundleID);
    // Sorted by identifier to match userPackages(), whose list comes from the phone itself and not
    // from the pane.
    std::sort(developer.begin(), developer.end());
    EXPECT_EQ(developer, android.userPackages());
    EXPECT_EQ(developer, (std::vector<std::string>{"com.example.ledger", appsTestApp}));
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"com.example.ledger", appsTestApp}));
    // Rows are in order of their names, Household before Tolvane. The long name must come through
    // whole, not cut at the column's width.
    EXPECT_EQ(shownNames(tab.list()), (std::vector<std::string>{"Household Ledger and Budget Planner", "Tolvane Test"}));
    ASSERT_TRUE(tab.list()->isVisible());
    runEvents();
    // The picture is saved to be looked at; no expectation reads it.
    tab.grab().save(QString::fromStdString(artifactPath("apps-tab-android-developer.png").string()));

    // All adds the phone's own launcher apps, by name, in name order.
    tab.setCategory(AppsPane::Category::all);
    // The developer's two apps stay in the list, sorted in among the phone's own three.
    EXPECT_EQ(shownNames(tab.list()), (std::vector<std::string>{"Chrome", "Household Ledger and Budget Planner",
                                                                "Pixel Launcher", "Settings", "Tolvane Test"}));
    EXPECT_TRUE(tab.list()->isVisible());
    runEvents();
    tab.grab().save(QString::fromStdString(artifactPath("apps-tab-android-all.png").string()));
}

// Without the mirror's server file there is no list to read: the tab says
// so in the listing's own words.
TEST_F(AppsTabRig, AnAndroidPhoneWithoutTheServersFileSaysTheListCantBeRead) {
    // Nothing else differs from the test above, so the failure comes from the missing server file
    // and not from the phone.
    AndroidAppsTab android(false);
    const auto phone = android.record();
    model->registry()->store(phone);
    udid = phone.udid.text();
    auto& tab = open();
    // The install button names the phone's own kind of package.
    EXPECT_EQ(tab.installButton()->toolTip(), "Install an app (.apk)…");
    EXPECT_EQ(tab.installButton()->accessibleName(), "Install an app (.apk)…");
    // Waits for the error, since listed() would wait for apps that can't come.
    ASSERT_TRUE(runEventsUntil([&] { return !tab.loading() && tab.error().has_value(); }));
    EXPECT_EQ(tab.error()->toStdString(), ScrcpyConnection::missingServerText());
    ASSERT_NE(tab.message(), nullptr);
    EXPECT_TRUE(tab.message()->isVisible());
    EXPECT_EQ(tab.message()->title(), "Couldn't list the apps");
    // The message repeats the listing's text in full under the general title, so the person sees
    // the actual reason.
    EXPECT_EQ(tab.message()->detail(), std::optional<QString>(QString::fromStdString(ScrcpyConnection::missingServerText())));
    EXPECT_TRUE(tab.allApps().empty());
    runEvents();
    tab.grab().save(QString::fromStdString(artifactPath("apps-tab-android-no-server.png").string()));
}
