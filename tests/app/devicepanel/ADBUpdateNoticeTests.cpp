// Android's own tools in the issue view: the adb version check of an offline
// phone on USB against a real adb stand-in (a script that prints a version),
// the notice coming and going with the adb in use, no check over Wi-Fi or
// for another issue, the notice's command and copy button; and the Android
// tools button following the model's install through progress and failure,
// with its licence sheet kept to the Android SDK licence.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "WindowTestModel.h"
#include "android/ADB.h"
#include "android/ADBUpdate.h"
#include "android/AndroidRepository.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/AppModel.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/SharedMembers.h"
#include "common/CopyButton.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "devicepanel/ADBUpdateNotice.h"
#include "devicepanel/AndroidToolsButton.h"
#include "devicepanel/DeviceIssueView.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Case = DeviceIssue::Case;

namespace {

// Builds a phone with one offline link. The flag picks both the link's kind and its address: the
// serial for USB, host and port for Wi-Fi. The id stays the same, so two records made here differ
// in nothing but the link.
DeviceRecord offlineAndroid(bool usb) {
    AndroidPhone phone;
    phone.id = "R5CT40OFFLINE";
    phone.links = {
        {usb, std::string(usb ? "R5CT40OFFLINE" : "192.168.1.21:5555"), AndroidPhone::State::offline}};
    DeviceRecord record{"R5CT40OFFLINE", "Pixel 9"};
    record.androidPhone = phone;
    return record;
}

// An adb that answers `adb version` with the given version.
void writeStandInADB(const fs::path& path, const std::string& version) {
    // Writes the whole script again, so a second call changes what the next run of adb reports.
    // The first line stays at 1.0.41 whatever the version; only the "Version" line tells them
    // apart. With 29.0.6 it prints "Version 29.0.6-standin", and the notice is expected to show
    // 29.0.6 without the suffix.
    writeFile(path, "#!/bin/sh\necho 'Android Debug Bridge version 1.0.41'\necho 'Version " + version +
                        "-standin'\necho 'Installed as " + path.string() + "'\n");
    // The script is started by its path, which needs the execute bit; write permission lets a test
    // replace it later.
    fs::permissions(path, fs::perms::owner_all);
}

// Keeps what the copy button puts on the desktop's clipboard.
class NoticePasteboard : public HostPasteboard {
  public:
    void clearContents() override { strings.clear(); }
    void writeImage(std::shared_ptr<const RGBAImage>) override {}
    // Strings are added up rather than replaced, so copying twice without clearing would show as
    // two entries.
    void writeString(const std::string& text) override { strings.push_back(text); }
    std::vector<std::string> strings;
};

// A model whose SDK lookup ends at an adb in a temporary folder, on a clock that moves only when a
// test advances it. The clock is the first member, so it is destroyed last, after the model that
// may still be sleeping on it.
struct ADBCheckFixture : ::testing::Test {
    ScopedManualClock clock;
    TempDir sdk;
    // Declared after sdk, whose path it reads while the members are initialised.
    fs::path adb = sdk.path() / "platform-tools" / "adb";
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;

    void SetUp() override {
        qtApplication();
        fs::create_directories(adb.parent_path());
        writeStandInADB(adb, "29.0.6");
        model = windowTestModel(defaults);
        // Set before a view exists, so the first check already finds this adb and not one
        // installed on the machine. The path is captured by value, which keeps the lambda
        // independent of the fixture.
        model->androidSDK().locateSDK = [path = adb.string()] {
            AndroidSDK found;
            found.adb = path;
            return found;
        };
    }

    // Returns with the view on screen, but a check may still be under way: callers wait for the
    // notice or for checksAnswered() before they judge the result.
    std::unique_ptr<DeviceIssueView> show(const DeviceRecord& device, const DeviceIssue& issue) {
        auto view = std::make_unique<DeviceIssueView>(
            DeviceIssueView::Needs{model, shareService(model, &AppModel::androidSDK),
                                   IssueActions::Environment{}},
            device, issue);
        view->resize(700, 700);
        view->show();
        runEvents();
        return view;
    }

    // The check sleeps between answers; the next one runs 3 seconds on.
    void nextCheck(DeviceIssueView& view) {
        // Read before the clock moves, so the wait below is for an answer from this round and not
        // an earlier one.
        const int answered = view.checksAnswered();
        // The view must be asleep before the clock advances. Time that passes earlier would not
        // count towards a sleep that starts afterwards, and the next answer would not come.
        ASSERT_TRUE(clock->waitForSleepers(1));
        clock->advance(DeviceIssueView::checkInterval);
        ASSERT_TRUE(runEventsUntil([&] { return view.checksAnswered() > answered; }));
    }
};

}  // namespace

// Takes one view through three states in order: outdated, still outdated, updated. The later steps
// compare with the notice and the script left by the earlier ones.
TEST_F(ADBCheckFixture, AnOutdatedAdbShowsTheNoticeUntilItIsUpdated) {
    const auto phone = offlineAndroid(true);
    ASSERT_TRUE(phone.isUSB());
    auto view = show(phone, Case::androidOffline);
    ASSERT_TRUE(runEventsUntil([&] { return view->notice() != nullptr; }));
    auto* notice = view->notice();
    // The notice is placed at the layout's next pass, which a loaded machine
    // may not have reached yet.
    (void)runEventsUntil([&] {
        // Both positions are mapped into the view, since y values are comparable only in one
        // coordinate system. The result is dropped here because the expectations further down
        // judge the position.
        return notice->mapTo(view.get(), QPoint()).y() > view->waitingRow()->mapTo(view.get(), QPoint()).y();
    });
    ASSERT_TRUE(view->adbUpdate());
    EXPECT_EQ(view->adbUpdate()->version, "29.0.6");
    EXPECT_EQ(notice->headline()->text(), "adb 29.0.6 Is Out of Date");
    EXPECT_EQ(notice->explanation()->text(),
              "Phones on USB can stay offline with it. Run this in a terminal to update it: Tolvane "
              "continues on its "
              "own.");
    // The wording of the command isn't fixed by the test: the label has to show the one the view
    // holds, and that one must not be empty.
    EXPECT_EQ(notice->command()->text().toStdString(), view->adbUpdate()->command);
    EXPECT_FALSE(view->adbUpdate()->command.empty());
    EXPECT_TRUE(notice->command()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(notice->command()->wordWrap());
    // Between the waiting row and the buttons.
    EXPECT_TRUE(view->waitingRow()->isVisible());
    EXPECT_LT(notice->mapTo(view.get(), QPoint()).y(), view->actions()->mapTo(view.get(), QPoint()).y());
    EXPECT_GT(notice->mapTo(view.get(), QPoint()).y(), view->waitingRow()->mapTo(view.get(), QPoint()).y());

    // The copy button copies the command unchanged.
    auto pasteboard = std::make_shared<NoticePasteboard>();
    // The general pasteboard is shared by the whole process, so it is swapped just around the
    // click and put back at once. The test's own pointer keeps the recorded strings readable
    // afterwards.
    HostPasteboard::setGeneral(pasteboard);
    QTest::mouseClick(notice->copyButton(), Qt::LeftButton);
    HostPasteboard::setGeneral(nullptr);
    EXPECT_EQ(pasteboard->strings, std::vector<std::string>{view->adbUpdate()->command});
    EXPECT_TRUE(notice->copyButton()->copied());

    // Still outdated at the next check: the same notice.
    nextCheck(*view);
    // Compares pointers, so a notice rebuilt with the same text would fail.
    EXPECT_EQ(view->notice(), notice);

    // Updated: gone at the next check, and checked again after that.
    writeStandInADB(adb, "37.0.1");
    // The script was replaced while the check slept, so the run that follows is the first to read
    // 37.0.1.
    nextCheck(*view);
    EXPECT_EQ(view->notice(), nullptr);
    EXPECT_FALSE(view->adbUpdate());
    nextCheck(*view);
    EXPECT_EQ(view->notice(), nullptr);
}

// A check needs both a USB link and the offline issue. Each of the two views lacks one of these:
// the first has the issue over Wi-Fi, the second has USB with a different issue.
TEST_F(ADBCheckFixture, NoCheckRunsOverWiFiOrForAnotherIssue) {
    const auto wifi = offlineAndroid(false);
    ASSERT_FALSE(wifi.isUSB());
    auto overWiFi = show(wifi, Case::androidOffline);
    auto otherIssue = show(offlineAndroid(true), Case::usbDebuggingNotAllowed);
    // Nothing is expected to happen, so there is no condition to wait for; a fixed number of event
    // rounds gives an unwanted check the chance to show itself.
    for (int round = 0; round < 20; ++round) runEvents();
    EXPECT_EQ(clock->sleepers(), 0);
    for (auto* view : {overWiFi.get(), otherIssue.get()}) {
        EXPECT_EQ(view->checksAnswered(), 0);
        EXPECT_EQ(view->notice(), nullptr);
    }
}

TEST_F(ADBCheckFixture, AnotherIssueTakesTheNoticeAwayAtOnceAndRebuildsTheButtons) {
    const auto phone = offlineAndroid(true);
    auto view = show(phone, Case::androidOffline);
    ASSERT_TRUE(runEventsUntil([&] { return view->notice() != nullptr; }));
    // Kept only to compare addresses after the issue changes; it is not used as a widget again.
    auto* actions = view->actions();

    // The phone is the same and only the issue changes. No events run before the expectations, so
    // the notice and the buttons must have changed by the time setIssue returns.
    view->setIssue(phone, Case::androidUSBDataOff);
    EXPECT_EQ(view->notice(), nullptr);
    EXPECT_FALSE(view->adbUpdate());
    EXPECT_NE(view->actions(), actions);
    // The sleeping check ends in its own time after the change, so the test waits until nothing
    // sleeps on the clock before it takes the count.
    ASSERT_TRUE(runEventsUntil([&] { return clock->sleepers() == 0; }, 5s));
    const int answered = view->checksAnswered();
    // Ten seconds cover three intervals of 3 seconds, so a check that was still going would have
    // raised the count.
    clock->advance(10s);
    for (int round = 0; round < 20; ++round) runEvents();
    EXPECT_EQ(view->checksAnswered(), answered);

    // Offline again: checked again at once.
    view->setIssue(phone, Case::androidOffline);
    // The clock isn't advanced here, so the notice can only come from a check that starts without
    // waiting out an interval.
    ASSERT_TRUE(runEventsUntil([&] { return view->notice() != nullptr; }));
}

TEST_F(ADBCheckFixture, AViewThatGoesStopsChecking) {
    auto view = show(offlineAndroid(true), Case::androidOffline);
    ASSERT_TRUE(runEventsUntil([&] { return view->checksAnswered() == 1; }));
    // Makes sure the view is in the sleep between two checks, so hiding it has to end a sleep
    // already begun.
    ASSERT_TRUE(clock->waitForSleepers(1));
    // Hidden rather than destroyed, so its count can still be read at the end.
    view->hide();
    ASSERT_TRUE(runEventsUntil([&] { return clock->sleepers() == 0; }, 5s));
    clock->advance(10s);
    for (int round = 0; round < 20; ++round) runEvents();
    EXPECT_EQ(view->checksAnswered(), 1);
}

namespace {

// Holds Google's list back until the test lets it through.
struct ToolsListGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Lets waiting readers through, or closes the gate for later ones. The flag changes under the
    // mutex, so a reader can't miss the change between testing it and going to sleep.
    void setOpen(bool now) {
        std::lock_guard lock(mutex);
        open = now;
        changed.notify_all();
    }
    // Blocks while the gate is closed and returns at once when it is open. Passing doesn't close
    // it: it stays open until setOpen(false).
    void pass() {
        std::unique_lock lock(mutex);
        waitOn(changed, lock, [&] { return open; });
    }
};

struct ToolsButtonFixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    // Shared, so that a repository read that captured it can still use it whatever happens to the
    // fixture's own pointer.
    std::shared_ptr<ToolsListGate> gate = std::make_shared<ToolsListGate>();
    std::vector<std::map<std::string, std::string>> sheets;

    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults);
        // The sheet maker is set on the class, not on one button, so TearDown has to clear it
        // again. This one records the licences it is given and returns an empty dialog, so the
        // size of sheets is the number of sheets opened.
        AndroidToolsButton::setLicenseSheet(
            [this](const std::map<std::string, std::string>& licenses, QWidget* parent) {
                sheets.push_back(licenses);
                return new QDialog(parent);
            });
    }
    void TearDown() override {
        // Opened before the wait below: a read still held at the gate could not end, and the
        // install would stay without a result.
        gate->setOpen(true);
        AndroidToolsButton::setLicenseSheet({});
        // The model's reads end before the model goes.
        runEventsUntil([&] {
            return !model->androidSDK().toolsInstall().get() ||
                   model->androidSDK().toolsInstall().get()->failure;
        });
    }
};

}  // namespace

TEST_F(ToolsButtonFixture, TheButtonFollowsTheInstallThroughProgressAndFailure) {
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    model->androidSDK().fetchRepository = [gate = gate]() -> AndroidRepository {
        gate->pass();
        throw TolvaneError("the network is unreachable.");
    };
    AndroidToolsButton button(shareService(model, &AppModel::androidSDK));
    button.show();
    runEvents();
    EXPECT_TRUE(button.installButton()->isVisible());
    EXPECT_EQ(button.installButton()->text(), "Install Android Tools");
    EXPECT_EQ(button.licenseLine()->text(), "By installing them, you agree to the");
    EXPECT_EQ(button.licenseLink()->text(), "Android SDK License");
    EXPECT_FALSE(button.failureText()->isVisible());

    // The licence before any list was read: a sheet with no licence text.
    QTest::mouseClick(button.licenseLink(), Qt::LeftButton);
    ASSERT_TRUE(button.showsLicense());
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(sheets[0].empty());
    button.licenseSheet()->reject();
    ASSERT_TRUE(runEventsUntil([&] { return !button.showsLicense(); }));

    // The second round starts with the first failure still on show, which proves that a new
    // attempt clears it and that the button works again after failing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Closed before the click, so the install stays in progress long enough for the progress
        // view to be seen.
        gate->setOpen(false);
        QTest::mouseClick(button.installButton(), Qt::LeftButton);
        ASSERT_TRUE(runEventsUntil([&] { return button.progressView()->isVisible(); })) << attempt;
        EXPECT_FALSE(button.installButton()->isVisible());
        EXPECT_FALSE(button.failureText()->isVisible());
        gate->setOpen(true);
        ASSERT_TRUE(runEventsUntil([&] { return button.failureText()->isVisible(); })) << attempt;
        EXPECT_TRUE(button.installButton()->isVisible());
        EXPECT_FALSE(button.progressView()->isVisible());
        ASSERT_TRUE(model->androidSDK().toolsInstall().get());
        EXPECT_EQ(button.failureText()->text().toStdString(),
                  *model->androidSDK().toolsInstall().get()->failure);
        EXPECT_NE(button.failureText()->text().indexOf("the network is unreachable."), -1);
    }
}

TEST_F(ToolsButtonFixture, TheLicenceSheetShowsTheAndroidSDKLicenceAlone) {
    for (const bool hasIt : {true, false}) {
        // A new model for each round, so the second starts without the list that the first one
        // read.
        auto fresh = windowTestModel(defaults);
        model = fresh;
        model->androidSDK().fetchRepository = [hasIt] {
            AndroidRepository list;
            // The preview licence is there in both rounds. In the second the list is therefore not
            // empty, yet the sheet must receive nothing.
            list.licenses = {{"android-sdk-preview-license", "Preview terms."}};
            if (hasIt) list.licenses["android-sdk-license"] = "Terms of the Android SDK.";
            return list;
        };
        sheets.clear();
        AndroidToolsButton button(shareService(model, &AppModel::androidSDK));
        button.show();
        // Read as the button appears.
        ASSERT_TRUE(runEventsUntil([&] { return model->androidSDK().repository().get() != nullptr; }));
        QTest::mouseClick(button.licenseLink(), Qt::LeftButton);
        ASSERT_EQ(sheets.size(), 1u);
        if (hasIt)
            EXPECT_EQ(
                sheets[0],
                (std::map<std::string, std::string>{{"android-sdk-license", "Terms of the Android SDK."}}));
        else
            EXPECT_TRUE(sheets[0].empty());
        // One sheet at a time.
        QTest::mouseClick(button.licenseLink(), Qt::LeftButton);
        EXPECT_EQ(sheets.size(), 1u);
        button.licenseSheet()->accept();
        ASSERT_TRUE(runEventsUntil([&] { return !button.showsLicense(); }));
    }
}
