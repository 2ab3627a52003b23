// The device issue view over a real app model: for every kind of issue the
// symbol, title, hint, waiting row and buttons it shows (a table), names
// shown as they are, and a new issue for the same device rebuilding the
// buttons with fresh state; and the buttons' actions reaching the app model,
// the updater and the desktop, with the Developer Mode reveal's progress
// and result and "Restart adb" following the model in every window.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeUsbmuxd.h"
#include "PlayedUpdateFramework.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "WindowTestModel.h"
#include "analytics/Analytics.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppleTVPairingService.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/SharedMembers.h"
#include "devices/AndroidPhone.h"
#include "devices/AndroidSetup.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "devices/TVStatus.h"
#include "devices/WatchStatus.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "devicepanel/AndroidToolsButton.h"
#include "devicepanel/DeviceIssueView.h"
#include "devicepanel/IssueActions.h"
#include "registry/DeviceRegistry.h"
#include "updates/Updater.h"

using namespace tolvane;
using namespace tolvane::testing;
using Case = DeviceIssue::Case;

namespace {

// The set usbDeviceID is what makes this phone count as being on a cable: with Developer Mode off
// it is offered the reveal button, while the watch record, which has no such id, gets Reconnect
// alone.
DeviceRecord issuePhone(std::string udid = "00008110-00AA11BB22CC33DD", std::string name = "Ada's iPhone") {
    DeviceRecord record{std::move(udid), std::move(name)};
    record.productType = "iPhone17,1";
    record.osVersion = "27.0";
    record.usbDeviceID = 4;
    return record;
}

// Built from a SimulatorInfo rather than from a udid and a name. With osTooOld this record is
// expected to have no button, where the phone gets "Remove from List" for the same kind of issue.
DeviceRecord issueSimulator() {
    SimulatorInfo info;
    info.udid = DeviceIdentifier("SIM-ISSUE");
    info.name = "Old Phone";
    info.state = SimulatorState::booted;
    info.osVersion = "17.0";
    info.productFamily = "iPhone";
    return DeviceRecord(info);
}

// A default TVStatus is enough to make the record a TV. That changes the buttons for notTrusted:
// "Pair…" comes before "Reconnect" here, while a phone gets "Reconnect" alone.
DeviceRecord issueTV() {
    DeviceRecord record{"TV-ISSUE", "Den"};
    record.tv = TVStatus{};
    return record;
}

// Leaves usbDeviceID unset on purpose, since this record also stands in the table as the device
// without a cable.
DeviceRecord issueWatch() {
    DeviceRecord record{"WATCH-ISSUE", "Ada's Watch"};
    record.watch = WatchStatus{};
    return record;
}

// The flag picks both the link's kind and the form of its serial: the bare id on USB, host and
// port otherwise. The link is offline either way, so the USB rows with other issues also show that
// an offline link alone doesn't bring up the adb notice.
DeviceRecord issueAndroid(bool usb) {
    AndroidPhone phone;
    phone.id = "R5CT40ABCDE";
    phone.links = {
        {usb, std::string(usb ? "R5CT40ABCDE" : "192.168.1.20:5555"), AndroidPhone::State::offline}};
    DeviceRecord record{"R5CT40ABCDE", "Pixel 9"};
    record.androidPhone = phone;
    return record;
}

// Gives each test a fresh model on in-memory defaults and records what the buttons do: counted
// features in features, opened links in opened. A test that wants another environment changes the
// member before it calls show(), which hands it to the view being built.
struct IssueViewFixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::vector<std::string> features;
    std::vector<QUrl> opened;
    IssueActions::Environment environment;

    void SetUp() override {
        // Widgets need a QApplication, so it has to exist before a test builds its first view.
        qtApplication();
        model = windowTestModel(defaults);
        // Appends in call order and keeps duplicates, so tests compare the whole vector and clear
        // it between steps.
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        environment.openURL = [this](const QUrl& url) { opened.push_back(url); };
        // No application is ever found by default, so "Open Device Hub" ends in its explaining
        // text unless a test puts in another lookup.
        environment.findApplication = [](const QString&) { return std::nullopt; };
    }

    // Builds the view from the model, its shared androidSDK service and the environment as it
    // stands now, shows it and runs the events so that checks see a settled page. Showing matters:
    // isVisible() on a child widget is false while its window is hidden. The caller owns the view,
    // and dropping the pointer destroys it and its buttons.
    std::unique_ptr<DeviceIssueView> show(const DeviceRecord& device, const DeviceIssue& issue) {
        auto view = std::make_unique<DeviceIssueView>(
            DeviceIssueView::Needs{model, shareService(model, &AppModel::androidSDK), environment}, device,
            issue);
        view->resize(700, 600);
        view->show();
        runEvents();
        return view;
    }
};

// Keeps the order of the buttons, so a comparison with a list fails on a swapped pair as well as
// on a missing button.
QStringList issueButtonTitles(const IssueActions* actions) {
    QStringList titles;
    for (auto* button : actions->buttons()) titles << button->text();
    return titles;
}

// A button without a tooltip gives an empty string, so the list lines up with the titles one to
// one: "Pair…" and "Reconnect" on a TV give the pairing help and "".
QStringList issueButtonTips(const IssueActions* actions) {
    QStringList tips;
    for (auto* button : actions->buttons()) tips << button->toolTip();
    return tips;
}

// Finds by the exact title shown now and gives null if there is none. A running action can change
// its button's title, as the reveal does to "Showing…", so tests that follow such a button keep
// the pointer instead of looking it up again.
QPushButton* issueButton(const IssueActions* actions, const QString& title) {
    for (auto* button : actions->buttons())
        if (button->text() == title) return button;
    return nullptr;
}

}  // namespace

TEST_F(IssueViewFixture, EachIssueShowsItsSymbolTextsWaitingRowAndButtons) {
    const QString pairHelp = "The Apple TV shows a code to enter here";
    // Shared by the two rows whose button is titled "Pair…". The networkDeviceNotPaired row has
    // "Pair Apple TV…" with no tooltip.
    struct Row {
        // Names the row in failure messages, since the checks for all rows run in one loop.
        const char* what;
        DeviceRecord device;
        DeviceIssue issue;
        bool waits;
        QStringList buttons;
        QStringList tips;
        // The Android tools button is looked up apart from buttons(): the row that sets this
        // expects an empty button list and still a tools button. The default lets the other rows
        // leave it out.
        bool androidTools = false;
    };
    // Kinds without a payload are written as a bare Case, which converts to a DeviceIssue; those
    // with a version or message come from its factory functions. osTooOld, notTrusted and
    // developerModeOff have two rows each because their buttons depend on the device too.
    const std::vector<Row> rows{
        {"too old, a real device",
         issuePhone(),
         DeviceIssue::osTooOld("16.4"),
         false,
         {"Remove from List"},
         {"Add it back with the + button"}},
        {"too old, a simulator", issueSimulator(), DeviceIssue::osTooOld("17.0"), false, {}, {}},
        {"too new",
         issuePhone(),
         DeviceIssue::osTooNew("28.0"),
         false,
         {"Check for Updates…", "Try Anyway"},
         {"", ""}},
        {"busy",
         issuePhone(),
         DeviceIssue::busy(DeviceIssue::Activity::call, "On a call"),
         true,
         {"Reconnect"},
         {""}},
        {"an emulator adb doesn't list",
         issuePhone(),
         DeviceIssue::emulatorNotInADB("adb lists no emulator-5554"),
         false,
         {"Restart adb"},
         {"Restarts adb's server: it looks for the emulators running on this computer as it starts"}},
        {"unknown", issuePhone(), DeviceIssue::unknown("The tunnel closed."), false, {"Reconnect"}, {""}},
        {"not trusted, an Apple TV",
         issueTV(),
         Case::notTrusted,
         true,
         {"Pair…", "Reconnect"},
         {pairHelp, ""}},
        {"not trusted, a phone", issuePhone(), Case::notTrusted, true, {"Reconnect"}, {""}},
        {"locked", issuePhone(), Case::locked, true, {"Reconnect"}, {""}},
        {"Developer Mode off, on a cable",
         issuePhone(),
         Case::developerModeOff,
         true,
         {"Show Developer Mode in Settings", "Reconnect"},
         {"Developer Mode stays hidden in Settings until a developer tool asks for it", ""}},
        {"Developer Mode off, without a cable",
         issueWatch(),
         Case::developerModeOff,
         true,
         {"Reconnect"},
         {""}},
        {"no developer disk image",
         issuePhone(),
         Case::noDeveloperDiskImage,
         false,
         {"Download Xcode", "Reconnect"},
         {"Opens Xcode's page on Apple's website in the browser", ""}},
        {"USB debugging off",
         issueAndroid(true),
         Case::usbDebuggingOff,
         true,
         {"Show Android's Guide"},
         {"Android's own page about Developer options and USB debugging"}},
        {"USB data off", issueAndroid(true), Case::androidUSBDataOff, true, {"Reconnect"}, {""}},
        {"USB debugging not allowed",
         issueAndroid(true),
         Case::usbDebuggingNotAllowed,
         true,
         {"Reconnect"},
         {""}},
        {"Android tools missing", issueAndroid(true), Case::androidToolsMissing, false, {}, {}, true},
        {"Android offline", issueAndroid(false), Case::androidOffline, true, {"Reconnect"}, {""}},
        {"Android input blocked", issueAndroid(true), Case::androidInputBlocked, false, {"Reconnect"}, {""}},
        {"watch not paired",
         issueWatch(),
         Case::watchNotPaired,
         true,
         {"Open Device Hub"},
         {"Xcode's Device Hub pairs a nearby Apple Watch with this computer"}},
        {"watch not nearby", issueWatch(), Case::watchNotNearby, true, {"Reconnect"}, {""}},
        {"TV not paired", issueTV(), Case::tvNotPaired, true, {"Pair…"}, {pairHelp}},
        {"TV not reachable", issueTV(), Case::tvNotReachable, true, {"Reconnect"}, {""}},
        {"a network device not paired",
         issueTV(),
         Case::networkDeviceNotPaired,
         true,
         {"Pair Apple TV…"},
         {""}},
    };
    // Collects kinds rather than counting rows, because some kinds have two: the 23 rows cover 20
    // kinds.
    std::set<Case> covered;
    for (const auto& row : rows) {
        covered.insert(row.issue.kind());
        // Each row gets a new view, destroyed at the end of its turn, so no button state carries
        // over to the next.
        auto view = show(row.device, row.issue);
        // Symbol, title and hint are compared with what the issue itself gives, so these checks
        // show that the view passes them on and don't pin their wording. The button titles and
        // tooltips are written out in the table and are pinned.
        EXPECT_EQ(view->symbol(), row.issue.symbolName()) << row.what;
        EXPECT_EQ(view->titleLabel()->text().toStdString(), row.issue.title(row.device).localized)
            << row.what;
        EXPECT_EQ(view->hintLabel()->text().toStdString(), row.issue.hint(row.device).localized) << row.what;
        // The comparison above would also hold for two empty strings, so an issue without a hint
        // is caught here.
        EXPECT_FALSE(view->hintLabel()->text().isEmpty()) << row.what;
        EXPECT_EQ(view->waitingRow()->isVisible(), row.waits) << row.what;
        // The text is checked just where the row is meant to be seen; for the other issues its
        // content is left open.
        if (row.waits) {
            EXPECT_EQ(view->waitingText()->text(),
                      "Waiting for " + QString::fromStdString(row.device.name) + "…")
                << row.what;
        }
        EXPECT_EQ(issueButtonTitles(view->actions()), row.buttons) << row.what;
        EXPECT_EQ(issueButtonTips(view->actions()), row.tips) << row.what;
        EXPECT_EQ(view->actions()->androidToolsButton() != nullptr, row.androidTools) << row.what;
        // The result text belongs to an action's outcome, so it must be hidden before any button
        // is pressed.
        EXPECT_FALSE(view->actions()->resultText()->isVisible()) << row.what;
        // Only an offline phone on USB gets the adb notice.
        EXPECT_EQ(view->notice(), nullptr) << row.what;
        // The window is titled with the device.
        EXPECT_TRUE(view->windowTitle().startsWith(QString::fromStdString(row.device.name))) << row.what;
    }
    // A new kind of issue without a row of its own makes this fail, which keeps the table
    // complete.
    EXPECT_EQ(covered.size(), allCases<Case>().size());
}

TEST_F(IssueViewFixture, NamesShowAsTheyAre) {
    // The "%1" catches a name put through QString::arg() and then through a second arg(), which
    // would replace it. The quotes and the non-ASCII letters catch escaping and a wrong decoding
    // of UTF-8.
    const auto device = issuePhone("00008110-0000000000000042", "Zoë's \"Test\" 電話 %1");
    auto view = show(device, Case::locked);
    EXPECT_EQ(view->waitingText()->text(), QString::fromUtf8("Waiting for Zoë's \"Test\" 電話 %1…"));
    EXPECT_TRUE(view->windowTitle().startsWith(QString::fromUtf8("Zoë's \"Test\" 電話 %1")));
}

// A screen reader hears the page as it comes up: a notification, named by its
// title, its hint as its description.
TEST_F(IssueViewFixture, ThePageIsANotificationNamedByItsTitle) {
    const auto device = issuePhone("00008110-0000000000000042", "Lab iPhone");
    auto view = show(device, Case::locked);
    auto* heard = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->role(), QAccessible::Notification);
    // Found by object name, so renaming the label's object breaks this test even if the page looks
    // the same.
    const auto* title = view->findChild<QLabel*>(QStringLiteral("issueTitle"));
    ASSERT_TRUE(title);
    // Checked before the names are compared, since an empty title would match an empty accessible
    // name.
    EXPECT_FALSE(title->text().isEmpty());
    EXPECT_EQ(heard->text(QAccessible::Name), title->text());
    EXPECT_FALSE(heard->text(QAccessible::Description).isEmpty());
}

TEST_F(IssueViewFixture, ANewIssueForTheSameDeviceRebuildsTheButtonsWithFreshState) {
    const auto device = issueWatch();
    auto view = show(device, Case::watchNotPaired);
    auto* first = view->actions();
    // The fixture finds no application, so this press brings up the result text. That is the state
    // the next steps expect to be kept or dropped.
    QTest::mouseClick(issueButton(first, "Open Device Hub"), Qt::LeftButton);
    ASSERT_TRUE(first->resultText()->isVisible());

    // Redrawn with the same issue: the same buttons, their text kept.
    view->setIssue(device, Case::watchNotPaired);
    // Compares the pointers: the very same actions widget must remain, not an equal one made
    // again, or the text of the last press would be lost.
    EXPECT_EQ(view->actions(), first);
    EXPECT_TRUE(first->resultText()->isVisible());

    view->setIssue(device, Case::watchNotNearby);
    runEvents();
    EXPECT_NE(view->actions(), first);
    EXPECT_EQ(issueButtonTitles(view->actions()), QStringList{"Reconnect"});
    // The text shown by the press belonged to the former issue, so the new buttons must start
    // without it.
    EXPECT_FALSE(view->actions()->resultText()->isVisible());
    EXPECT_EQ(view->symbol(), DeviceIssue(Case::watchNotNearby).symbolName());

    // A payload is part of the issue: another message is another issue.
    view->setIssue(device, DeviceIssue::unknown("one"));
    auto* unknown = view->actions();
    view->setIssue(device, DeviceIssue::unknown("two"));
    // Both issues are of kind unknown and have the same button, so a view that compared kinds
    // alone would wrongly keep the old widget.
    EXPECT_NE(view->actions(), unknown);
}

TEST_F(IssueViewFixture, TheActionsReachTheModel) {
    const auto phone = issuePhone();
    // The phone has to be in the registry first, so that "Remove from List" has a stored device to
    // move to the removed ones.
    model->registry()->store(phone);

    // Remove from List: counted, off the list, among the removed devices.
    auto tooOld = show(phone, DeviceIssue::osTooOld("16.4"));
    QTest::mouseClick(issueButton(tooOld->actions(), "Remove from List"), Qt::LeftButton);
    EXPECT_EQ(features, std::vector<std::string>{"remove_real_device"});
    ASSERT_EQ(model->registry()->removedDevices().size(), 1u);
    EXPECT_EQ(model->registry()->removedDevices().front().udid.text(), phone.udid.text());
    // Takes the phone back out of the removed devices, so the steps below start with it on the
    // list again.
    model->removal().addRemovedDevice(phone.udid.text());
    features.clear();

    // Try Anyway: allowed to run a newer OS and asked to mirror.
    auto tooNew = show(phone, DeviceIssue::osTooNew("28.0"));
    QTest::mouseClick(issueButton(tooNew->actions(), "Try Anyway"), Qt::LeftButton);
    EXPECT_TRUE(model->allowsNewerOS(phone.udid.text()));
    // Pressing the button has two effects, a lasting permission for this udid and a request to
    // mirror it; each is checked by itself.
    EXPECT_TRUE(model->mirrorRequested().get().count(phone.udid.text()));
    features.clear();

    // Reconnect: the user's stop of the mirror ends.
    model->stopMirroring(phone.udid.text());
    // Makes sure the stop took hold. Without this, the check after the press could pass because
    // the udid was never in the set.
    ASSERT_TRUE(model->stoppedUDIDs().get().count(phone.udid.text()));
    auto locked = show(phone, Case::locked);
    QTest::mouseClick(issueButton(locked->actions(), "Reconnect"), Qt::LeftButton);
    EXPECT_EQ(features, std::vector<std::string>{"reconnect"});
    EXPECT_FALSE(model->stoppedUDIDs().get().count(phone.udid.text()));
    features.clear();

    // The links open through the desktop.
    auto disk = show(phone, Case::noDeveloperDiskImage);
    QTest::mouseClick(issueButton(disk->actions(), "Download Xcode"), Qt::LeftButton);
    auto guide = show(issueAndroid(true), Case::usbDebuggingOff);
    QTest::mouseClick(issueButton(guide->actions(), "Show Android's Guide"), Qt::LeftButton);
    // Asserted before indexing, as the next lines read both entries. They stand in the order of
    // the presses: Xcode's page, then Android's guide.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_EQ(opened[0], IssueActions::xcodeStoreURL());
    EXPECT_EQ(opened[1].toString().toStdString(), AndroidSetup::guideURL);
    // The list was cleared after the reconnect, so this shows that opening a link isn't counted as
    // a feature.
    EXPECT_TRUE(features.empty());
}

TEST_F(IssueViewFixture, PairingATVStartsThePairingSheetsModel) {
    // Both kinds give a single button that starts the pairing, but under different titles, so the
    // loop takes the first button instead of searching by title.
    for (const auto issue : {Case::tvNotPaired, Case::networkDeviceNotPaired}) {
        auto view = show(issueTV(), issue);
        ASSERT_EQ(view->actions()->buttons().size(), 1u);
        QTest::mouseClick(view->actions()->buttons().front(), Qt::LeftButton);
        EXPECT_TRUE(model->appleTVPairing().pairing().get()) << rawValue(issue);
        // One pairing at a time: a second press opens none.
        const auto pairing = model->appleTVPairing().pairing().get();
        QTest::mouseClick(view->actions()->buttons().front(), Qt::LeftButton);
        EXPECT_EQ(model->appleTVPairing().pairing().get(), pairing);
        // Ends the pairing by hand; while it stands, a press starts no other, and the second
        // kind's press would then prove nothing.
        model->appleTVPairing().setPairing(nullptr);
    }
    // Four presses but two entries: a press while a pairing is under way isn't counted either.
    EXPECT_EQ(features, (std::vector<std::string>{"pair_apple_tv", "pair_apple_tv"}));
}

TEST_F(IssueViewFixture, DeviceHubOpensWhenInstalledElseTheTextNamesXcode) {
    auto missing = show(issueWatch(), Case::watchNotPaired);
    QTest::mouseClick(issueButton(missing->actions(), "Open Device Hub"), Qt::LeftButton);
    EXPECT_TRUE(missing->actions()->resultText()->isVisible());
    EXPECT_EQ(missing->actions()->resultText()->text(),
              "Device Hub comes with Xcode 27. Install Xcode, then open its Device Hub.");

    std::vector<QString> launched;
    QString askedFor;
    // Replaced before the second view is built, as show() hands over the environment at that
    // point. Recording the id shows which application the button looks for, and the returned entry
    // must reach openApplication unchanged.
    environment.findApplication = [&](const QString& id) -> std::optional<QString> {
        askedFor = id;
        return QStringLiteral("/usr/share/applications/com.apple.dt.Devices.desktop");
    };
    environment.openApplication = [&](const QString& entry) { launched.push_back(entry); };
    auto present = show(issueWatch(), Case::watchNotPaired);
    QTest::mouseClick(issueButton(present->actions(), "Open Device Hub"), Qt::LeftButton);
    EXPECT_EQ(askedFor, "com.apple.dt.Devices");
    EXPECT_EQ(launched, std::vector<QString>{"/usr/share/applications/com.apple.dt.Devices.desktop"});
    // Once the application is found it is launched, and the text about installing Xcode must stay
    // hidden.
    EXPECT_FALSE(present->actions()->resultText()->isVisible());
}

TEST_F(IssueViewFixture, TheRevealShowsItsProgressThenItsResultAndReconnectStillWorks) {
    // usbmuxd doesn't list the phone: the reveal answers why it failed.
    FakeUsbmuxd usbmuxd;
    // Points usbmuxd's clients at the fake's socket, so devices plugged into the machine running
    // the test can't change the answer. It is declared before the view and lasts until the test
    // ends, which covers the second reveal too.
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    const auto phone = issuePhone();
    auto view = show(phone, Case::developerModeOff);
    auto* actions = view->actions();
    auto* reveal = issueButton(actions, "Show Developer Mode in Settings");
    ASSERT_TRUE(reveal);
    QTest::mouseClick(reveal, Qt::LeftButton);
    // Checked right after the press with no events run in between: the button must be off at once,
    // so that a quick second press can't start another reveal.
    EXPECT_TRUE(actions->revealing());
    EXPECT_EQ(reveal->text(), "Showing…");
    EXPECT_FALSE(reveal->isEnabled());
    // Pressed while the reveal is still under way, to show that the reveal blocks its own button
    // and not this one.
    QTest::mouseClick(issueButton(actions, "Reconnect"), Qt::LeftButton);

    ASSERT_TRUE(runEventsUntil([&] { return !actions->revealing(); }));
    EXPECT_EQ(reveal->text(), "Show Developer Mode in Settings");
    EXPECT_TRUE(reveal->isEnabled());
    EXPECT_TRUE(actions->resultText()->isVisible());
    EXPECT_EQ(actions->resultText()->text(),
              "Couldn't show Developer Mode on the device: device is not connected");
    // The reveal counts itself from its own thread, after the reconnect here.
    std::sort(features.begin(), features.end());
    // Sorting above makes the comparison independent of which of the two was recorded first.
    EXPECT_EQ(features, (std::vector<std::string>{"reconnect", "reveal_developer_mode"}));

    // A reveal whose view went away tells nobody.
    QTest::mouseClick(reveal, Qt::LeftButton);
    // Destroys the view before the main loop has run again, so the reveal ends with no view to
    // report to.
    view.reset();
    // Two features are recorded so far, so the third is this reveal counting itself. The events
    // run afterwards give a late result the chance to arrive, which must not touch the destroyed
    // view.
    ASSERT_TRUE(runEventsUntil([&] { return features.size() == 3; }));
    runEvents();
}

TEST_F(IssueViewFixture, RestartingAdbShowsInEveryViewUntilItEnds) {
    const auto emulator = issuePhone("Pixel_Stuck", "Pixel Stuck");
    const auto issue = DeviceIssue::emulatorNotInADB("adb lists no emulator-5554");
    // Two views of one device on one model stand for two windows. Just the first one's button is
    // pressed, so the second can change only by following the model's restartingADB.
    auto one = show(emulator, issue);
    auto other = show(emulator, issue);
    // Kept as pointers because the title changes during the restart and a lookup by "Restart adb"
    // would then find nothing.
    auto* first = one->actions()->buttons().front();
    auto* second = other->actions()->buttons().front();
    QTest::mouseClick(first, Qt::LeftButton);
    // Raised on the main thread at once; the restart's end reaches the
    // model only through the main loop.
    ASSERT_TRUE(model->restartingADB().get());
    for (auto* button : {first, second}) {
        EXPECT_EQ(button->text(), "Restarting adb…");
        EXPECT_FALSE(button->isEnabled());
    }
    // Here the restart fails (no Android emulators) and the flag falls.
    ASSERT_TRUE(runEventsUntil([&] { return !model->restartingADB().get(); }));
    // The flag has fallen, but a view may still have its update queued, so the events run once
    // more before the buttons are read.
    runEvents();
    for (auto* button : {first, second}) {
        EXPECT_EQ(button->text(), "Restart adb");
        EXPECT_TRUE(button->isEnabled());
    }
}

TEST_F(IssueViewFixture, CheckForUpdatesFollowsTheUpdater) {
    // Holds the analytics' pending file. Declared first, so it is destroyed after the local
    // analytics and updater pointers.
    TempDir dir;
    auto analytics = Analytics::create(UserDefaults::inMemory(), dir / "pending.json", URLLoading::load,
                                       [] { return Clock::WallTime{}; });
    // Plays the update framework's part: the test sets whether a check can start, counts the
    // checks asked for and calls the delegates itself, so nothing is fetched or installed.
    auto framework = std::make_shared<PlayedUpdateFramework>();
    auto updater =
        Updater::create(analytics, {framework, UserDefaults::inMemory(), std::make_shared<ManualClock>(),
                                    [] { return std::optional<double>(); }});
    // Has to be set before show(), which passes it to the view.
    environment.updater = updater;
    auto view = show(issuePhone(), DeviceIssue::osTooNew("28.0"));
    auto* check = issueButton(view->actions(), "Check for Updates…");
    ASSERT_TRUE(check);

    // Turned off and on again to show that the button follows the framework while the view is
    // open, not just its state when the view was made.
    framework->setCanCheck(false);
    runEvents();
    EXPECT_FALSE(check->isEnabled());
    framework->setCanCheck(true);
    ASSERT_TRUE(runEventsUntil([&] { return check->isEnabled(); }));
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(framework->userChecks, 1);

    // A downloaded update waits: enabled even while no check can start.
    framework->setCanCheck(false);
    ASSERT_TRUE(runEventsUntil([&] { return !check->isEnabled(); }));
    // Calls the delegate as the framework would for version 2.1. This sets readyVersion, and the
    // button comes on although canCheck is still false: either of the two is enough.
    framework->delegates.willInstallOnQuit("2.1", [] {});
    ASSERT_TRUE(updater->readyVersion().get());
    ASSERT_TRUE(runEventsUntil([&] { return check->isEnabled(); }));

    // Without an updater it stays off.
    environment.updater = nullptr;
    // Needs a new view, since the first one was built with the updater.
    auto without = show(issuePhone(), DeviceIssue::osTooNew("28.0"));
    EXPECT_FALSE(issueButton(without->actions(), "Check for Updates…")->isEnabled());
}
