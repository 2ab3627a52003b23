// The Automation pane over a real app model and act-for-user store, with a
// real keyring on a private session bus: the mode menu bound to the store's
// mode, the add menu's devices by kind, the saved list's rows and order,
// removing a saved passcode (gone from the keyring too), and the sheet that
// saves a secret into the keyring only, or stays open when no keyring
// takes it; and the demonstration movie the build recorded, playing.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "LoggedErrors.h"
#include "QtTestSupport.h"
#include "SecretServiceSession.h"
#include "appmodel/AppModel.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "foundation/KeychainStore.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "settings/AutomationSettingsPane.h"
#include "settings/LoopingVideo.h"
#include "settings/SettingsPanes.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Pane = AutomationSettingsPane;

// A keyring that holds nothing: lookups find nothing, removals report nothing removed, and saving
// throws. The message it throws has to arrive word for word in the sheet's failure label.
class AutomationRefusingKeyring : public SecretBackend {
  public:
    std::optional<std::string> lookup(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    void store(const std::string&, const std::string&, const std::string&) override {
        throw TolvaneError("The secret wasn't saved: no keyring took it.");
    }
    bool remove(const std::string&, const std::optional<std::string>&) override { return false; }
};

// Model, registry and store work on the same defaults, and the caller keeps its pointers to the
// defaults and the store. A test can therefore see what the pane changed, or change something
// behind the pane's back. The registry gets no source but the defaults; tests put devices in with
// registry()->store().
std::shared_ptr<AppModel> automationModel(const std::shared_ptr<UserDefaults>& defaults,
                                          const std::shared_ptr<ActForUser>& store) {
    AppModel::Services services;
    services.defaults = defaults;
    DeviceRegistry::Sources sources;
    sources.defaults = defaults;
    services.registry = DeviceRegistry::create(std::move(sources));
    services.handoff = std::make_shared<HandoffCenter>();
    services.actForUser = store;
    return std::make_shared<AppModel>(false, std::move(services));
}

DeviceRecord automationEmulator(const std::string& name, AndroidEmulator::State state) {
    AndroidEmulator emulator;
    emulator.avdName = name;
    emulator.name = name;
    emulator.state = state;
    // Only a running emulator has a serial, in the form adb gives it, so a record that is shut
    // down goes without one.
    if (state == AndroidEmulator::State::booted) emulator.serial = "emulator-5554";
    return DeviceRecord(emulator);
}

// The class and product type are what set a phone apart from a tablet, watch or TV in these
// records; the name plays no part in it.
DeviceRecord automationDevice(const std::string& udid, const std::string& name, const char* deviceClass,
                              const char* productType) {
    DeviceRecord record(udid, name);
    record.deviceClass = deviceClass;
    record.productType = productType;
    return record;
}

// Turns menu items into plain strings, so one comparison covers labels, order and the places of
// dividers. A divider becomes a dash whatever its text is.
std::vector<std::string> itemTexts(const std::vector<Pane::AddItem>& items) {
    std::vector<std::string> texts;
    for (const auto& item : items)
        texts.push_back(item.kind == Pane::AddItem::Kind::divider ? "—" : item.text);
    return texts;
}

// Each member is initialized from those above it: the store from the defaults and the keychain,
// the model from the defaults and the store. Their order therefore matters. The pane is left empty
// until shown() is first called.
struct AutomationFixture : ::testing::Test {
    void SetUp() override {
        qtApplication();
        // Skipping here leaves out the test's body, but TearDown still runs.
        if (!SecretServiceSession::available()) GTEST_SKIP() << "no session bus or keyring daemon installed";
        // Static, so one session starts with the first test that gets here and serves the later
        // ones until the process ends.
        static SecretServiceSession session;
        (void)session;
        // The session outlives each test, so secrets left by an earlier one, even one that broke
        // off, have to go first.
        keychain.removeAll();
    }
    void TearDown() override {
        pane.reset();
        // Asked again because TearDown also runs after a skipped SetUp, when there is no keyring
        // to empty.
        if (SecretServiceSession::available()) keychain.removeAll();
    }
    // Builds the pane at the first call and returns the same one afterwards. A test can fill the
    // registry and the store first and see how the pane starts with them. It doesn't call show();
    // the tests read the widgets' state without a window.
    Pane& shown() {
        if (!pane) pane = std::make_unique<Pane>(model->actForUser(), model->registry());
        return *pane;
    }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // The store is built with this same keychain, so a test can ask it for a device's identifier
    // and read what the store really wrote.
    KeychainStore keychain{"com.vantorel.tolvane.automation-pane-test"};
    std::shared_ptr<ActForUser> store = std::make_shared<ActForUser>(defaults, keychain);
    std::shared_ptr<AppModel> model = automationModel(defaults, store);
    std::unique_ptr<Pane> pane;
};

}  // namespace

TEST_F(AutomationFixture, TheModeMenuIsTheStoresMode) {
    auto& p = shown();
    QStringList titles;
    for (int i = 0; i < p.modeMenu()->count(); ++i) titles << p.modeMenu()->itemText(i);
    EXPECT_EQ(titles, (QStringList{"Always Ask Me", "Allow Until Tolvane Quits", "Always Allow"}));
    EXPECT_EQ(p.modeMenu()->currentText(), "Always Ask Me");
    EXPECT_EQ(p.modeMenu()->accessibleName(), "Mode");

    // The order makes each step a real change. Item 2 stores "alwaysAllow", so item 1 has to bring
    // the stored value back down to "alwaysAsk" while the mode in use is untilQuit. Item 0 then
    // changes only the mode in use.
    const struct {
        int item;
        ActForUserMode mode;
        const char* stored;
    } cases[] = {{2, ActForUserMode::alwaysAllow, "alwaysAllow"},
                 {1, ActForUserMode::untilQuit, "alwaysAsk"},
                 {0, ActForUserMode::alwaysAsk, "alwaysAsk"}};
    for (const auto& c : cases) {
        // setCurrentIndex doesn't emit activated(), which QComboBox keeps for a user's choice, so
        // the next line emits it as a pick would.
        p.modeMenu()->setCurrentIndex(c.item);
        Q_EMIT p.modeMenu()->activated(c.item);
        EXPECT_EQ(store->mode(), c.mode);
        EXPECT_EQ(defaults->string("actForUserMode"), c.stored)
            << "a permission until quit is stored as Always Ask";
    }

    // A mode set elsewhere (a hand-off's "Always Allow") shows here.
    store->setMode(ActForUserMode::alwaysAllow);
    // The last case left the store at alwaysAsk, so the menu can only get this text by following
    // the store.
    ASSERT_TRUE(runEventsUntil([&] { return p.modeMenu()->currentText() == "Always Allow"; }));
}

TEST_F(AutomationFixture, TheAddMenuOffersRealPhonesTabletsAndRunningEmulators) {
    auto& p = shown();
    // With no device the message takes the devices' place, while the divider and the account item
    // stay because no account password is saved yet.
    const std::vector<std::string> empty{
        "No device to add: connect an iPhone, iPad or Android phone, or start an emulator", "—",
        "Apple Account Password…"};
    EXPECT_EQ(itemTexts(p.addItems()), empty);
    EXPECT_EQ(p.addButton()->accessibleName(), "Add a Passcode");

    AndroidPhone android("ANDROID-AUTO", {{true, "USB-SERIAL", AndroidPhone::State::online}});
    DeviceRecord androidRecord(android);
    // The small r matters to the order: by byte values "Studio iPad" would come before both
    // iPhones and this name, but the menu expects it last of the devices.
    androidRecord.name = "robin's pixel";
    // iPhone 10 goes in before iPhone 2, and plain text order would keep it there, since "1" sorts
    // before "2"; the menu has to compare the numbers. Of these ten records five are offered: the
    // watch, the TV, the headset, the simulator and the emulator that is shut down are left out.
    const std::vector<DeviceRecord> records{
        automationDevice("IPHONE-10", "iPhone 10", "iPhone", "iPhone17,1"),
        automationDevice("IPHONE-2", "iPhone 2", "iPhone", "iPhone17,1"),
        automationDevice("IPAD-1", "Studio iPad", "iPad", "iPad16,3"),
        automationDevice("WATCH-1", "Wrist", "Watch", "Watch7,1"),
        automationDevice("TV-1", "Den", "AppleTV", "AppleTV14,1"),
        automationDevice("VISION-1", "Goggles", "RealityDevice", "RealityDevice14,1"),
        bootedPhoneRecord("SIM-AUTO", "A Simulator"),
        automationEmulator("Booted Pixel", AndroidEmulator::State::booted),
        automationEmulator("Sleeping Pixel", AndroidEmulator::State::shutdown),
        androidRecord,
    };
    for (const auto& record : records) model->registry()->store(record);
    const auto items = p.addItems();
    EXPECT_EQ(itemTexts(items),
              (std::vector<std::string>{"Booted Pixel", "iPhone 2", "iPhone 10", "robin's pixel",
                                        "Studio iPad", "—", "Apple Account Password…"}));
    // The indexes follow the sorted list above: 0 is the emulator, 1 an iPhone and 4 the iPad.
    EXPECT_EQ(items[0].symbol, "candybarphone");
    EXPECT_EQ(items[1].symbol, "iphone");
    EXPECT_EQ(items[4].symbol, "ipad");

    // The menu itself, built as it opens.
    Q_EMIT p.addButton()->menu()->aboutToShow();
    QStringList shownTexts;
    for (auto* action : p.addButton()->menu()->actions())
        shownTexts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(shownTexts, (QStringList{"Booted Pixel", "iPhone 2", "iPhone 10", "robin's pixel",
                                       "Studio iPad", "—", "Apple Account Password…"}));
}

TEST_F(AutomationFixture, SavedRowsAreSortedNamedByTheRegistryAndEndWithTheAccount) {
    model->registry()->store(automationDevice("IPHONE-10", "iPhone 10", "iPhone", "iPhone17,1"));
    // The registry's name differs from the one saved with the passcode below, so the row shows
    // which of the two is used.
    model->registry()->store(automationDevice("IPHONE-2", "iPhone 2 (renamed)", "iPhone", "iPhone17,1"));
    store->savePasscode("1010", "IPHONE-10", "iPhone 10");
    store->savePasscode("2222", "IPHONE-2", "iPhone 2");
    // This device isn't in the registry, so its row has only the name saved with the passcode to
    // show.
    store->savePasscode("3333", "GONE-1", "Zed's Old iPhone");
    // The account has blanks around it, and the row below must read without them.
    store->saveAppleAccountPassword("hunter2", std::string("  pat@example.com "));
    auto& p = shown();
    const auto rows = p.savedRows();
    // Saved as 10, 2, Zed's, the rows come out as 2, 10, Zed's. The account is last although
    // "Apple" would sort first, so it isn't sorted in with the devices.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "iPhone 2 (renamed)") << "the device's name now; the store keeps its own";
    EXPECT_EQ(rows[1].name, "iPhone 10");
    EXPECT_EQ(rows[2].name, "Zed's Old iPhone");
    EXPECT_EQ(rows[2].symbol, "lock.iphone") << "no longer listed";
    EXPECT_EQ(rows[3].name, "Apple Account (pat@example.com)");
    EXPECT_EQ(rows[3].symbol, "apple.logo");
    EXPECT_EQ(store->passcodeDevices().at("IPHONE-2"), "iPhone 2");

    // Button n belongs to row n, so the last one is the account's and speaks of a password, not a
    // passcode.
    ASSERT_EQ(p.removeButtons().size(), 4u);
    EXPECT_EQ(p.removeButtons()[0]->accessibleName(), "Remove iPhone 2 (renamed)");
    EXPECT_EQ(p.removeButtons()[0]->toolTip(), "Remove the saved passcode");
    EXPECT_EQ(p.removeButtons()[3]->toolTip(), "Remove the saved password");
    EXPECT_EQ(itemTexts(p.addItems()),
              (std::vector<std::string>{
                  "No device to add: connect an iPhone, iPad or Android phone, or start an emulator"}))
        << "every device saved and the account too";
}

TEST_F(AutomationFixture, RemovingASavedPasscodeForgetsItInTheKeyringAndOffersTheDeviceAgain) {
    model->registry()->store(automationDevice("IPHONE-2", "iPhone 2", "iPhone", "iPhone17,1"));
    store->savePasscode("2468", "IPHONE-2", "iPhone 2");
    store->saveAppleAccountPassword("hunter2", std::nullopt);
    auto& p = shown();
    ASSERT_EQ(p.savedRows().size(), 2u);
    EXPECT_EQ(p.savedRows()[1].name, "Apple Account");
    // Proves the secret was in the keyring to begin with; otherwise finding nothing there after
    // the removal would show nothing.
    ASSERT_EQ(keychain.string("IPHONE-2"), "2468");

    p.removeButtons()[0]->click();
    // The list has to be rebuilt before it is used again: index 0 is the iPhone's button now and
    // the account's once the iPhone's row is gone.
    ASSERT_TRUE(runEventsUntil([&] { return p.removeButtons().size() == 1; }));
    EXPECT_FALSE(store->hasPasscode("IPHONE-2"));
    EXPECT_FALSE(keychain.string("IPHONE-2")) << "gone from the keyring";
    // The device is back on offer, but the account's password is still saved, so neither its item
    // nor the divider is there.
    EXPECT_EQ(itemTexts(p.addItems()), (std::vector<std::string>{"iPhone 2"}));

    p.removeButtons()[0]->click();
    ASSERT_TRUE(runEventsUntil([&] { return p.removeButtons().empty(); }));
    EXPECT_FALSE(keychain.string(ActForUser::appleAccountItem));
    EXPECT_EQ(itemTexts(p.addItems()),
              (std::vector<std::string>{"iPhone 2", "—", "Apple Account Password…"}));
}

TEST_F(AutomationFixture, TheSheetSavesTheSecretInTheKeyringOnly) {
    model->registry()->store(automationDevice("IPHONE-2", "iPhone 2", "iPhone", "iPhone17,1"));
    // Both logs start before the sheet opens, so the search at the end covers typing and saving
    // the secret.
    LoggedInfo info;
    LoggedErrors errors;
    auto& p = shown();
    p.startAdding(PasscodeSheet::Target::passcode("IPHONE-2", "iPhone 2"));
    // Used only while the sheet is open; once it may have closed, the test asks p.sheet() again
    // and expects null.
    auto* sheet = p.sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), "Passcode for iPhone 2");
    EXPECT_EQ(sheet->secretField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Return is another way to save than the button, so the disabled button alone doesn't show
    // that an empty secret is refused.
    QTest::keyClick(sheet->secretField(), Qt::Key_Return);
    EXPECT_TRUE(p.sheet()) << "an empty secret can't be saved";

    QTest::keyClicks(sheet->secretField(), "975310");
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet->secretField(), Qt::Key_Return);
    ASSERT_TRUE(runEventsUntil([&] { return !p.sheet(); }));
    EXPECT_EQ(keychain.string("IPHONE-2"), "975310");
    // Waits for the row and its button together, since the list's data and its widgets needn't
    // change on the same turn of the event loop.
    ASSERT_TRUE(runEventsUntil([&] { return p.savedRows().size() == 1 && p.removeButtons().size() == 1; }));
    EXPECT_TRUE(itemTexts(p.addItems()).front().starts_with("No device to add"));

    // The secret is nowhere but the keyring.
    for (const auto& key : defaults->keys())
        EXPECT_EQ(defaults->object(key)->dump().find("975310"), std::string::npos) << key;
    // Looks for the bare digits, so they are found inside a longer line too, whatever is logged
    // around them.
    for (const auto& line : info.lines()) EXPECT_EQ(line.find("975310"), std::string::npos) << line;
    for (const auto& line : errors.lines()) EXPECT_EQ(line.find("975310"), std::string::npos) << line;
}

TEST_F(AutomationFixture, TheAccountSheetNeedsAPasswordAndEscapeStoresNothing) {
    auto& p = shown();
    p.startAdding(PasscodeSheet::Target::appleAccount());
    auto* sheet = p.sheet();
    ASSERT_TRUE(sheet && sheet->accountField());
    EXPECT_EQ(sheet->windowTitle(), "Apple Account Password");
    EXPECT_EQ(sheet->accountField()->placeholderText(), "Optional");
    sheet->accountField()->setText("pat@example.com");
    EXPECT_FALSE(sheet->saveButton()->isEnabled()) << "an account without a password";
    // Now the password is there as well, so nothing but Escape keeps this secret from being saved.
    sheet->secretField()->setText("correct horse");
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(runEventsUntil([&] { return !p.sheet(); }));
    EXPECT_FALSE(store->hasAppleAccountPassword());
    EXPECT_FALSE(keychain.string(ActForUser::appleAccountItem));

    // Opened again it is empty; saved with no account it reads "Apple Account".
    p.startAdding(PasscodeSheet::Target::appleAccount());
    ASSERT_TRUE(p.sheet());
    EXPECT_TRUE(p.sheet()->accountField()->text().isEmpty());
    EXPECT_TRUE(p.sheet()->secretField()->text().isEmpty());
    p.sheet()->secretField()->setText("correct horse");
    // Saves by the button, where the passcode test saves by Return.
    p.sheet()->saveButton()->click();
    ASSERT_TRUE(runEventsUntil([&] { return !p.sheet(); }));
    EXPECT_EQ(keychain.string(ActForUser::appleAccountItem), "correct horse");
    ASSERT_EQ(p.savedRows().size(), 1u);
    EXPECT_EQ(p.savedRows()[0].name, "Apple Account");
}

// The pane over a store whose keyring takes nothing.
struct PaneWithoutKeyring {
    QApplication& application = qtApplication();  // first: widgets need it
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // The backend is given here, so this store needs no session bus or keyring daemon, and the
    // tests using it aren't skipped where the fixture's are.
    std::shared_ptr<ActForUser> store = std::make_shared<ActForUser>(
        defaults, KeychainStore{"com.vantorel.tolvane.automation-pane-test", std::make_shared<AutomationRefusingKeyring>()});
    std::shared_ptr<AppModel> model = automationModel(defaults, store);
    // Held as a QWidget, so a test that needs the pane's own methods has to cast it. Declared
    // last, it is destroyed first, while the model and the store still exist.
    std::unique_ptr<QWidget> pane{makeAutomationPane(model->actForUser(), model->registry(), nullptr)};
};

TEST(AutomationWithoutKeyring, TheSheetStaysOpenAndSaysTheSecretWasntSaved) {
    PaneWithoutKeyring shown;
    auto& store = shown.store;
    auto* automation = dynamic_cast<Pane*>(shown.pane.get());
    ASSERT_TRUE(automation);
    automation->startAdding(PasscodeSheet::Target::passcode("IPHONE-2", "iPhone 2"));
    ASSERT_TRUE(automation->sheet());
    automation->sheet()->secretField()->setText("1234");
    automation->sheet()->saveButton()->click();
    // Waiting for a condition can't show that something stays as it is, so the events are run once
    // to give the sheet its chance to close.
    runEvents();
    ASSERT_TRUE(automation->sheet()) << "not closed as if it were saved";
    EXPECT_FALSE(automation->sheet()->failure()->isHidden());
    EXPECT_EQ(automation->sheet()->failure()->text(), "The secret wasn't saved: no keyring took it.");
    // A device recorded as saved with nothing in the keyring would drop out of the add menu with
    // no passcode to use.
    EXPECT_FALSE(store->hasPasscode("IPHONE-2"));
}

namespace {

// A picture of the movie's box: how varied it is, and how much of a part
// of it, across its width, is near a colour.
struct DemoBoxPicture {
    QImage shot;

    // The kinds of colour inside its outline and rounded corners, each
    // channel cut to a sixteenth: one or two in a blank picture. Counted in
    // a table of the 4096 kinds: the test asks after every frame, and a
    // set of them took half its time.
    int colours() const {
        std::vector<bool> seen(4096);
        int kinds = 0;
        // A picture 24 pixels or less in either direction has nothing inside this margin and
        // counts 0 kinds.
        for (int y = 12; y < shot.height() - 12; ++y)
            for (int x = 12; x < shot.width() - 12; ++x) {
                const QRgb pixel = shot.pixel(x, y);
                // The top four bits of each channel make one 12-bit index. The colour (51, 120,
                // 245) gives 3, 7 and 15, so 3 * 256 + 7 * 16 + 15 = 895; white gives 4095, the
                // table's last place.
                const auto kind = std::size_t((qRed(pixel) >> 4) << 8 | (qGreen(pixel) >> 4) << 4 | qBlue(pixel) >> 4);
                if (!seen[kind]) {
                    seen[kind] = true;
                    ++kinds;
                }
            }
        return kinds;
    }
    // The share of the pixels between these shares of the width whose
    // channels are all within 40 of this colour's.
    double share(double from, double to, QColor colour) const {
        // The shares are cut down to whole pixels and the right edge is left out: at a width of
        // 640, 0.16 to 0.38 means columns 102 to 242.
        const int left = static_cast<int>(from * shot.width()), right = static_cast<int>(to * shot.width());
        int near = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = left; x < right; ++x) {
                const QColor c = shot.pixelColor(x, y);
                // A match adds 1. All three channels must fit: for (51, 120, 245) that is red 11
                // to 91, green 80 to 160 and blue from 205 up.
                near += std::abs(c.red() - colour.red()) <= 40 && std::abs(c.green() - colour.green()) <= 40 &&
                        std::abs(c.blue() - colour.blue()) <= 40;
            }
        // A strip with no pixels would divide by zero; with at least 1 below the line its share is
        // 0.
        return double(near) / std::max(1, (right - left) * shot.height());
    }
};

}  // namespace

// The movie the build recorded is among the app's resources, and the pane
// plays it: a picture in place of the empty box, then others, and among
// them what the movie is about: the agent's request (the blue bubble on the
// right), Tolvane's steps ticked off (green) and the phone, unlocked,
// showing its app (light, on the left), not a blank or dark frame.
TEST(AutomationDemo, TheModeBlockPlaysTheRecordedDemoMovie) {
    PaneWithoutKeyring shown;
    auto& pane = shown.pane;
    pane->resize(720, 900);
    pane->show();
    auto* video = pane->findChild<LoopingVideo*>();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->accessibleName(), "Demo: an agent's request to unlock an iPhone and allow a prompt, done by Tolvane");
    ASSERT_TRUE(video->file()) << "no act-for-user-demo.mp4 among the resources";
    EXPECT_EQ(video->file()->filename(), "act-for-user-demo.mp4");
    ASSERT_TRUE(video->showsPicture());
    // Multiplied before dividing, in whole numbers: a width of 640 needs a height of 360, and 650
    // needs 365, rounded down.
    EXPECT_EQ(video->width() * 9 / 16, video->height());
    // Grabbed before this test runs the event loop, so a picture has to be there from the start,
    // not only once playing is under way.
    const QImage first = video->grab().toImage();
    LoopingVideo empty(std::filesystem::path("/nonexistent/act-for-user-demo.mp4"));
    // Images of different sizes are never equal, so without the same size the comparison below
    // would pass whatever the first picture shows.
    empty.resize(video->size());
    EXPECT_NE(first, empty.grab().toImage()) << "the empty box";
    EXPECT_GT(DemoBoxPicture{first}.colours(), 10) << "a blank first picture";

    const QColor requestBlue(51, 120, 245), doneGreen(51, 199, 89), phoneLight(240, 240, 240);
    // Kept outside the wait so that, if it runs out of time, the message can give the last
    // picture's shares.
    double request = 0, done = 0, phone = 0;
    int fewestColours = DemoBoxPicture{first}.colours();
    const bool told = runEventsUntil(
        [&] {
            // One grab serves all the measures, so bubble, ticks and phone have to be seen in the
            // same picture, not one after another.
            const DemoBoxPicture now{video->grab().toImage()};
            // Comes before the shares are judged, so each picture looked at counts, the last one
            // included.
            fewestColours = std::min(fewestColours, now.colours());
            request = now.share(0.5, 1, requestBlue);
            done = now.share(0.5, 1, doneGreen);
            phone = now.share(0.16, 0.38, phoneLight);
            // The ticks cover little, so their bar is far lower. In a box of 640 by 360 the right
            // half has 115200 pixels: more than 5760 must be blue, but only more than 230 green.
            return request > 0.05 && done > 0.002 && phone > 0.3;
        },
        std::chrono::seconds(90));
    EXPECT_TRUE(told) << "the last picture: request " << request << ", done " << done << ", phone " << phone;
    EXPECT_GT(fewestColours, 10) << "a blank picture on the way";
    // Asked after the wait, so a movie that stopped on the picture looked for doesn't pass.
    EXPECT_TRUE(video->isPlaying());
}
