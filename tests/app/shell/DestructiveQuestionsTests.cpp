// Every question of the window whose answer removes, replaces, wipes,
// deletes or unpairs something, asked over a real app model: Return, Space
// and Escape, pressed where the keyboard is when the question shows, leave the
// thing where it was, judged by the thing itself (the app still on the
// stand-in simulator, its data container's file, the simulator in simctl's
// list, the emulator's files, the canvas, the report file, the device on
// the list, the pairing never touched).
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../devicepanel/ReportsTabRig.h"
#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "appmodel/DeviceUnpairingService.h"
#include "appmodel/EmulatorCreationService.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "devicepanel/AppsTab.h"
#include "devices/AndroidEmulator.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/SidebarConfirmations.h"
#include "sidebar/UnpairConfirmation.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorLifecycle.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

// This id is used both to ask simctl for the app's data container and to recognise the app among
// the installed ones, so it must be the id of the app the rig's simulator carries.
constexpr const char* questionsApp = "com.vantorel.tolvane.testapp";
// The name gives the AVD's folder and its .ini file, here "Pixel_9_API_36.avd" and
// "Pixel_9_API_36.ini". The wipe and delete cases below spell the folder out, so a new name has to
// be changed there too.
constexpr const char* questionsEmulator = "Pixel_9_API_36";

// SetUp fills one model with something for every question to destroy, and the small readers below
// look at the real outcome instead of at what the model believes. The rig and the temporary
// folders are declared before the window and the apps pane, so they outlive both.
struct DestructiveQuestions : ::testing::Test {
    ReportsTabRig rig;
    TempDir avds;
    TempDir replacement;
    std::unique_ptr<QWidget> window;
    SidebarConfirmations* sidebar = nullptr;
    std::unique_ptr<AppsPane> apps;
    std::string simulator;
    std::string emptySimulator;
    // Atomic because work that follows an answer runs on tasks of its own, while the test reads
    // the count from its own thread.
    std::atomic<int> unpairs{0};

    void SetUp() override {
        simulator = rig.addSimulator("Questions Phone");
        // A second simulator, never booted, for the question that deletes one.
        emptySimulator = rig.sims.create("Spare Phone");
        // Creating the simulator puts it in simctl's list, and storing the record puts it in the
        // registry. The two are separate on purpose: "Remove from List…" is judged by the registry
        // and "Delete…" by simctl.
        rig.model->registry()->store(
            phoneSimulatorRecord(emptySimulator, "Spare Phone", SimulatorState::shutdown));
        rig.model->simulators = std::make_shared<SimctlLifecycle>(nullptr);

        // A shut-down emulator with its data, in an AVD home of the test's own.
        const auto folder = avds.path() / (std::string(questionsEmulator) + ".avd");
        writeFile(folder / "config.ini", "hw.device.name=pixel_9\n");
        writeFile(folder / "userdata-qemu.img", "the emulator's data");
        writeFile(avds.path() / (std::string(questionsEmulator) + ".ini"), "path=" + folder.string() + "\n");
        AndroidEmulator emulator;
        emulator.avdName = questionsEmulator;
        emulator.name = "Pixel 9";
        emulator.state = AndroidEmulator::State::shutdown;
        rig.model->registry()->store(DeviceRecord(emulator));
        // The folder's path is captured by value, so the callback needs nothing from the fixture
        // when it is called.
        rig.model->emulatorCreation().avdHome = [home = avds.path()] { return home; };
        // Removing outright stands in for the trash: a deletion that went ahead would show at once
        // as a missing file, and nothing ends up in the real trash of whoever runs the test.
        rig.model->emulatorCreation().moveToTrash = [](const fs::path& item) { fs::remove_all(item); };

        rig.model->registry()->store(readyUSBPhone("IPHONE-USB", "Desk iPhone"));
        // Counts the call instead of unpairing anything; the two callbacks after it do nothing for
        // the same reason. A count above zero means that an answer went through.
        rig.model->unpairing().unpairDevice = [this](const std::string&, std::optional<std::int64_t>) {
            ++unpairs;
        };
        rig.model->unpairing().forgetRemotePairing = [](const std::string&) {};
        rig.model->unpairing().unpairCoreDevice = [](const std::string&) {};

        window = std::make_unique<QWidget>();
        window->resize(500, 400);
        window->show();
        sidebar = new SidebarConfirmations(rig.model, window.get());

        // The marker file is what the replace question puts at risk. The replacement folder holds
        // a differently named file, so a swapped container would no longer have kept.txt.
        writeFile(container() / "Documents" / "kept.txt", "the app's own data");
        writeFile(replacement.path() / "Documents" / "new.txt", "would replace it");
        apps = std::make_unique<AppsPane>(rig.model);
        AppsPane::Panels panels;
        // Answers the file chooser at once with the replacement folder, so chooseReplacement can
        // go on to its confirmation without a panel that nobody would close.
        panels.openFile = [this](const QString&, const QString&, bool) {
            return std::optional<QString>(QString::fromStdString(replacement.path().string()));
        };
        panels.alert = [](const QString&, const QString&) {};
        apps->setPanels(panels);
        apps->resize(360, 500);
        apps->show();
    }
    // The widgets go first, while the model they were built on still exists, and the events they
    // leave behind are run before the rig itself is torn down.
    void TearDown() override {
        apps.reset();
        window.reset();
        runEvents();
    }

    // Asks simctl anew on every call, so the answer is the container the app has at that moment
    // and not one remembered from SetUp. The output ends with a line break, which has to be cut
    // off before the text can serve as a path.
    fs::path container() const {
        auto out = rig.sims.run({"simctl", "get_app_container", simulator, questionsApp, "data"});
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    bool installed() const {
        for (const auto& app : Simctl::apps(simulator))
            if (app.bundleID == questionsApp) return true;
        return false;
    }
    // A plain text search of the JSON listing, which is enough for a UDID. It must not be given an
    // empty string, since that is found in any text.
    bool simctlLists(const std::string& udid) const {
        return rig.sims.run({"simctl", "list", "devices", "-j"}).find(udid) != std::string::npos;
    }
    // Selects the simulator and waits for its listing. Both conditions are needed: a pane that
    // hasn't begun to load isn't loading either, but its list is still empty.
    DeviceCtl::AppInfo testApp() {
        rig.model->select(simulator);
        EXPECT_TRUE(runEventsUntil([&] { return !apps->loading() && !apps->allApps().empty(); }));
        for (const auto& app : apps->allApps())
            if (app.bundleID == questionsApp) return app;
        // A fatal assertion can't be used in a function that returns a value, so the failure is
        // recorded and an empty app is returned.
        ADD_FAILURE() << "the test app isn't listed";
        return {};
    }
    // The record as listed, or as it was first listed once a broken
    // question took it off the list.
    DeviceRecord device(const std::string& udid) {
        // try_emplace keeps the first record seen for a UDID, so later calls don't overwrite it. A
        // UDID that was never listed makes at() throw.
        if (auto listed = rig.model->registry()->device(udid)) first_.try_emplace(udid, *listed);
        return first_.at(udid);
    }
    std::map<std::string, DeviceRecord> first_;
};

// The key, pressed where a user's key goes: the widget that has the
// question's keyboard focus.
void press(QMessageBox* box, Qt::Key key) {
    // focusWidget() names the child that holds the focus within the box even when the box isn't
    // the active window, so the key lands on the right button without relying on a window manager.
    // With no such child, the box itself takes the key.
    QWidget* target = box->focusWidget() ? box->focusWidget() : box;
    QTest::keyClick(target, key);
}

}  // namespace

TEST_F(DestructiveQuestions, ReturnSpaceAndEscapeLeaveTheThingInPlace) {
    const auto canvas = rig.model->canvases().make();
    rig.model->canvases().rename(canvas, "Review");
    // The crash has to come before the reports are shown and read, because the report it leaves is
    // the one the delete question is about. With a single crash, the first report and the first
    // file belong together.
    ASSERT_TRUE(rig.crash(simulator));
    auto& reports = rig.show(simulator);
    ASSERT_TRUE(rig.readDone());
    ASSERT_FALSE(reports.listModel()->reports().empty());
    const auto report = reports.listModel()->reports().front();
    const auto reportFile = rig.reportFiles().front();
    const auto app = testApp();

    // One row is one question: ask opens it and returns its box, and inPlace looks at the thing
    // itself. Both are run again for every key, so they must not depend on being called once.
    struct Case {
        const char* what;
        std::function<QMessageBox*()> ask;
        std::function<bool()> inPlace;
    };
    // The lambdas hold references to the locals above and to the fixture, so the list must not
    // outlive this test body.
    const std::vector<Case> cases{
        {"Uninstall…",
         [&] {
             apps->askToUninstall(app);
             return apps->confirmation();
         },
         [&] { return installed(); }},
        {"Replace… of the app's data",
         [&] {
             apps->chooseReplacement(app);
             return apps->confirmation();
         },
         [&] { return fs::exists(container() / "Documents" / "kept.txt"); }},
        {"Delete from This Computer… of a report",
         [&] {
             reports.actions()->confirmDelete({report});
             return reports.actions()->confirmation();
         },
         [&] { return fs::exists(reportFile); }},
        {"Remove from List…",
         [&] {
             // This question and the next are about the same simulator. The record comes through
             // device(), so the second can still be asked if the first took the simulator off the
             // list.
             sidebar->askRemove(device(emptySimulator));
             return sidebar->removing();
         },
         [&] { return rig.model->registry()->device(emptySimulator).has_value(); }},
        {"Delete… of a simulator",
         [&] {
             sidebar->askDelete(device(emptySimulator));
             return sidebar->deleting();
         },
         [&] { return simctlLists(emptySimulator); }},
        {"Wipe Data…",
         [&] {
             sidebar->askWipe(device(questionsEmulator));
             return sidebar->wiping();
         },
         [&] { return fs::exists(avds.path() / "Pixel_9_API_36.avd" / "userdata-qemu.img"); }},
        {"Delete… of an emulator",
         [&] {
             sidebar->askDelete(device(questionsEmulator));
             return sidebar->deleting();
         },
         [&] { return fs::exists(avds.path() / "Pixel_9_API_36.avd" / "config.ini"); }},
        {"Delete Canvas…",
         [&] {
             sidebar->askDeleteCanvas(canvas);
             return sidebar->deletingCanvas();
         },
         [&] { return rig.model->canvases().contains(canvas); }},
        {"Unpair…",
         [&] {
             // Two signs are checked: the replaced unpair call was not made, and the service does
             // not list the phone among its UDIDs.
             sidebar->askUnpair(device("IPHONE-USB"));
             return sidebar->unpair()->question();
         },
         [&] { return unpairs.load() == 0 && !rig.model->unpairing().udids().contains("IPHONE-USB"); }},
    };
    for (const auto& c : cases) {
        // Return and Enter are separate keys in Qt, the second being the one on the keypad. Nine
        // questions with four keys each make 36 rounds.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(c.what) + " answered with " +
                         QKeySequence(key).toString().toStdString());
            // Checked before asking as well, so damage that showed up late from the round before
            // isn't blamed on this key.
            EXPECT_TRUE(c.inPlace());
            // A QPointer turns null if the box is deleted once it is answered, which is why the
            // wait below tests the pointer before it asks for visibility.
            QPointer<QMessageBox> box = c.ask();
            ASSERT_TRUE(box);
            ASSERT_TRUE(runEventsUntil([&] { return box->isVisible(); }));
            // The question's own answer, which is what sets its work going.
            auto answered = QMessageBox::InvalidRole;
            // The role starts as InvalidRole, so a box that closes without any button being
            // clicked fails the check below. The box is also the context object, so the connection
            // ends with it and can't write to a local that is gone.
            QObject::connect(
                box, &QMessageBox::buttonClicked, box,
                [&answered, box](QAbstractButton* button) { answered = box->buttonRole(button); });
            press(box, key);
            ASSERT_TRUE(runEventsUntil([&] { return !box || !box->isVisible(); }));
            // Being closed isn't enough: the button that answered has to be the rejecting one, for
            // Return and Space just as for Escape.
            EXPECT_EQ(answered, QMessageBox::RejectRole);
            EXPECT_TRUE(c.inPlace());
        }
    }
    // Work a question starts runs on tasks of its own: by now any of it
    // would long have shown, so every thing is judged once more.
    EXPECT_TRUE(runEventsUntil([&] { return !apps->loading() && !reports.loading(); }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.inPlace());
    }
    // No feature was recorded over all the rounds, which also shows that no question counted
    // itself as carried out.
    EXPECT_EQ(rig.features, std::vector<std::string>{});
}
