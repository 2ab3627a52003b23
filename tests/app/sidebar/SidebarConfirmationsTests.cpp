// The sidebar's questions and alerts over a real app model: the title and
// message of each question by the record it was asked for, what confirming
// and cancelling do (a stand-in simulator deleted from simctl's list, a
// device off the list, a canvas gone), the job-failure alert's titles, and
// the unpair question with its failure alert.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>

#include "FakeAgentHost.h"
#include "SidebarRig.h"
#include "StandInSimulators.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceUnpairingService.h"
#include "appmodel/SharedMembers.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "common/ErrorAlert.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/SimulatorTypes.h"
#include "foundation/TolvaneError.h"
#include "sidebar/SidebarConfirmations.h"
#include "sidebar/UnpairConfirmation.h"
#include "simulator/SimctlSimulatorSource.h"
#include "simulator/SimulatorLifecycle.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The defaults give one simulator, "SIM-1" named "Menu Phone". A test that needs two at once
// passes its own udids and names, because the registry finds a record by its udid and the
// questions show its name.
DeviceRecord askedSimulator(SimulatorState state, const std::string& udid = "SIM-1",
                            const std::string& name = "Menu Phone") {
    return phoneSimulatorRecord(udid, name, state);
}

// The serial is set only for a booted emulator, so a shut-down one has none. The registry lists
// the record under avdName ("Pixel_9_API_36"), while the questions show name ("Pixel 9"); tests
// look up by the first and expect the second in the text.
DeviceRecord askedEmulator(AndroidEmulator::State state) {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9_API_36";
    emulator.name = "Pixel 9";
    emulator.state = state;
    if (state == AndroidEmulator::State::booted) emulator.serial = "emulator-5554";
    return DeviceRecord(emulator);
}

// The record gets a name that differs from the phone's model on purpose: when the alert falls back
// on the selected device, the expected title shows that the record's name was taken and not "Pixel
// 9".
DeviceRecord askedPhone() {
    AndroidPhone phone("PHONE-1", {{true, "USB-SERIAL", AndroidPhone::State::online}});
    phone.model = "Pixel 9";
    DeviceRecord record(phone);
    record.name = "Robin's Pixel";
    return record;
}

struct ConfirmationsFixture : SidebarRig {
    SidebarConfirmations* confirmations = nullptr;

    // The rig's SetUp has to run first, because it makes the model and the window that the
    // confirmations are built on.
    void SetUp() override {
        SidebarRig::SetUp();
        confirmations = new SidebarConfirmations(model, window.get());
    }
    // Accepts null because a question's accessor returns null when nothing is open. That lets a
    // wait poll it both before a box appears and after it has gone.
    static bool shows(QMessageBox* box) { return box && box->isVisible(); }
};

}  // namespace

// The wording comes from static functions, so no question is opened here. The rows of cases and
// expected are paired by position: a row added to one needs its partner at the same index of the
// other, and expected must not be the shorter of the two, since the loop runs to cases.size().
TEST_F(ConfirmationsFixture, EachQuestionIsTitledAndWordedByItsRecord) {
    using C = SidebarConfirmations;
    struct Case {
        const char* what;
        std::string title;
        std::string message;
    };
    // These two records share a udid and a name and differ only in state, so any difference
    // between their messages comes from the state. A booted simulator is told "It shuts down", a
    // shut-down one is not.
    const auto booted = askedSimulator(SimulatorState::booted);
    const auto off = askedSimulator(SimulatorState::shutdown);
    const auto emulator = askedEmulator(AndroidEmulator::State::shutdown);
    const std::vector<Case> cases{
        {"removing a running simulator", C::removeTitle(&booted), C::removeMessage(booted)},
        {"removing a shut-down simulator", C::removeTitle(&off), C::removeMessage(off)},
        {"wiping an emulator", C::wipeTitle(&emulator), C::wipeMessage()},
        {"deleting an emulator", C::deleteTitle(&emulator), C::deleteMessage(emulator)},
        {"deleting a booted simulator", C::deleteTitle(&booted), C::deleteMessage(booted)},
        {"deleting a shut-down simulator", C::deleteTitle(&off), C::deleteMessage(off)},
    };
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Remove Menu Phone from the list?",
         "It shuts down and leaves the list. Add it again with the + button."},
        {"Remove Menu Phone from the list?",
         "Add it again with the + button. It also comes back when it runs."},
        {"Wipe the data of Pixel 9?",
         "Its apps, accounts, settings and files are erased: it starts as new the next time. This can't be "
         "undone."},
        {"Delete Pixel 9?",
         "The emulator and its data move to the Trash. Android Studio stops listing it too."},
        {"Delete Menu Phone?",
         "It shuts down, and its apps and data are gone for good. xcrun simctl stops listing it too."},
        {"Delete Menu Phone?", "Its apps and data are gone for good. xcrun simctl stops listing it too."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].title, expected[i].first);
        EXPECT_EQ(cases[i].message, expected[i].second);
    }
    // With no record the titles name what it was.
    EXPECT_EQ(C::removeTitle(nullptr), "Remove the device from the list?");
    EXPECT_EQ(C::wipeTitle(nullptr), "Wipe the data of the emulator?");
    EXPECT_EQ(C::deleteTitle(nullptr), "Delete the device?");
    // Without a canvas, "the canvas" takes the place of the name inside the curly quotes, so the
    // title keeps the same shape as "Delete “Review”?".
    EXPECT_EQ(C::deleteCanvasTitle(nullptr), "Delete “the canvas”?");
    EXPECT_EQ(UnpairConfirmation::title(nullptr), "Unpair the device?");
    // The apostrophe in this title is the curly one, while the unpair alert's "Couldn't Unpair"
    // has the straight one. The comparisons are exact, so the two characters are not
    // interchangeable in these tests.
    EXPECT_EQ(C::deleteFailureTitle(off), "Couldn’t Delete Menu Phone");
}

TEST_F(ConfirmationsFixture, AQuestionSitsOnTheWindowAndOnlyItsDestructiveButtonActs) {
    registry->store(askedSimulator(SimulatorState::shutdown));
    // A copy of the record, not a reference into the registry, so it can be handed to the prompt a
    // second time whatever happens to the listed device in between.
    const auto record = *registry->device("SIM-1");

    // Cancelled: nothing happens and the question is gone.
    confirmations->prompts().remove(record);
    QMessageBox* box = confirmations->removing();
    ASSERT_TRUE(shows(box));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), window.get());
    EXPECT_EQ(box->text(), "Remove Menu Phone from the list?");
    EXPECT_EQ(box->informativeText(), "Add it again with the + button. It also comes back when it runs.");
    ASSERT_TRUE(button(box, "Remove"));
    EXPECT_EQ(box->buttonRole(button(box, "Remove")), QMessageBox::DestructiveRole);
    ASSERT_TRUE(box->button(QMessageBox::Cancel));
    box->button(QMessageBox::Cancel)->click();
    // Clicking Cancel doesn't clear the accessor at once: events have to run first. Waiting here
    // also makes sure that the box checked in the second half is a new question and not the
    // cancelled one.
    ASSERT_TRUE(runEventsUntil([&] { return !confirmations->removing(); }));
    EXPECT_TRUE(registry->device("SIM-1"));

    // Confirmed: the device leaves the app's list.
    confirmations->prompts().remove(record);
    ASSERT_TRUE(shows(confirmations->removing()));
    button(confirmations->removing(), "Remove")->click();
    // Checked right after the click with no events run in between, so the removal has to happen
    // within the click itself. Only the disappearance of the box is waited for.
    EXPECT_FALSE(registry->device("SIM-1"));
    EXPECT_TRUE(std::count(features.begin(), features.end(), "remove_device"));
    ASSERT_TRUE(runEventsUntil([&] { return !confirmations->removing(); }));
}

TEST_F(ConfirmationsFixture, DeletingACanvasAsksThenDeletesOnlyIt) {
    registry->store(askedSimulator(SimulatorState::booted));
    // Made first and left alone, so that there is another canvas for the model to turn to when the
    // doomed one is deleted.
    auto kept = model->canvases().make();
    auto doomed = model->canvases().make();
    model->canvases().rename(doomed, "Review");
    // Adding the simulator also brings the doomed canvas on screen. The assertion that follows
    // confirms it; without that, the later check that no canvas is shown could pass for a model
    // that never showed one.
    model->addToCanvas("SIM-1", std::nullopt, doomed);
    ASSERT_TRUE(model->showsCanvas().get());

    confirmations->prompts().deleteCanvas(doomed);
    QMessageBox* box = confirmations->deletingCanvas();
    ASSERT_TRUE(shows(box));
    EXPECT_EQ(box->text(), "Delete “Review”?");
    EXPECT_EQ(box->informativeText(), "Its devices stay in Tolvane, and on any other canvas they're on.");
    button(box, "Delete Canvas")->click();
    EXPECT_FALSE(model->canvases().contains(doomed));
    EXPECT_TRUE(model->canvases().contains(kept));
    // Deleting the shown canvas leaves the canvas view and makes the kept one current, but doesn't
    // open it. The simulator that was on the deleted canvas stays in the registry.
    EXPECT_FALSE(model->showsCanvas().get());
    EXPECT_EQ(model->canvas().get(), kept);
    EXPECT_TRUE(registry->device("SIM-1"));
}

TEST_F(ConfirmationsFixture, AskingAgainReplacesTheOpenQuestion) {
    registry->store(askedSimulator(SimulatorState::shutdown, "SIM-A", "First"));
    registry->store(askedSimulator(SimulatorState::shutdown, "SIM-B", "Second"));
    confirmations->askDelete(*registry->device("SIM-A"));
    // A QPointer turns null when its object is destroyed, so the wait below proves that the first
    // box was really deleted and not just hidden. A plain pointer would be left dangling and could
    // not tell.
    QPointer<QMessageBox> first = confirmations->deleting();
    confirmations->askDelete(*registry->device("SIM-B"));
    ASSERT_TRUE(runEventsUntil([&] { return !first; }));
    ASSERT_TRUE(shows(confirmations->deleting()));
    EXPECT_EQ(confirmations->deleting()->text(), "Delete Second?");
}

TEST_F(ConfirmationsFixture, WipingARunningEmulatorFailsUnderTheEmulatorsFallbackTitle) {
    registry->store(askedEmulator(AndroidEmulator::State::booted));
    // The failure comes without a title of its own, so the alert takes one from the selected
    // device. With nothing selected the title would be "Simulator" and not "Emulator".
    model->select(std::string("Pixel_9_API_36"));
    auto* alert = new ErrorAlert(shareService(model, &AppModel::deviceJobs), model->registry(),
                                 model->selectedUDID(), window.get());
    // The question is asked even though the emulator is booted. The refusal comes only after "Wipe
    // Data" is clicked, and it reaches the user through the job error that the alert shows.
    confirmations->askWipe(*registry->device("Pixel_9_API_36"));
    ASSERT_TRUE(shows(confirmations->wiping()));
    EXPECT_EQ(confirmations->wiping()->text(), "Wipe the data of Pixel 9?");
    button(confirmations->wiping(), "Wipe Data")->click();
    ASSERT_TRUE(runEventsUntil([&] { return shows(alert->box()); }));
    EXPECT_EQ(alert->box()->text(), "Emulator");
    EXPECT_EQ(alert->box()->informativeText(), "Pixel 9 is running: shut it down first.");
}

TEST_F(ConfirmationsFixture, TheJobFailureAlertsTitleFallsBackOnTheSelectedDevice) {
    registry->store(askedEmulator(AndroidEmulator::State::shutdown));
    registry->store(askedPhone());
    registry->store(askedSimulator(SimulatorState::booted));
    struct Case {
        const char* what;
        std::optional<std::string> title;
        std::optional<std::string> selected;
        std::string shown;
    };
    // The first row has an emulator selected as well, to show that a title of its own wins over
    // the fallback. "GONE" is a udid the registry doesn't hold: it gets the same title as no
    // selection at all.
    const std::vector<Case> cases{
        {"a title of its own", "Couldn’t Delete Menu Phone", "Pixel_9_API_36", "Couldn’t Delete Menu Phone"},
        {"an emulator selected", std::nullopt, "Pixel_9_API_36", "Emulator"},
        {"an Android phone selected", std::nullopt, "PHONE-1", "Robin's Pixel"},
        {"a simulator selected", std::nullopt, "SIM-1", "Simulator"},
        {"a device no longer listed selected", std::nullopt, "GONE", "Simulator"},
        {"nothing selected", std::nullopt, std::nullopt, "Simulator"},
    };
    // One alert serves all the rows, so each row has to leave it closed for the next.
    auto* alert = new ErrorAlert(shareService(model, &AppModel::deviceJobs), model->registry(),
                                 model->selectedUDID(), window.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The selection is made before the error is set, so that the title is worked out from this
        // row's device and not from the previous one's.
        model->select(c.selected);
        model->deviceJobs().setError(std::string("It went wrong."), c.title);
        ASSERT_TRUE(runEventsUntil([&] { return shows(alert->box()); }));
        EXPECT_EQ(alert->box()->text().toStdString(), c.shown);
        EXPECT_EQ(alert->box()->informativeText(), "It went wrong.");
        EXPECT_EQ(alert->box()->windowModality(), Qt::WindowModal);
        alert->box()->button(QMessageBox::Ok)->click();
        // Without this wait the next row could find the old box still visible and check its text
        // instead. Pressing OK must also clear both the error and its title, or a title would
        // carry over into a later failure that has none.
        ASSERT_TRUE(runEventsUntil([&] { return !alert->box(); }));
        EXPECT_FALSE(model->deviceJobs().error().get());
        EXPECT_FALSE(model->deviceJobs().errorTitle().get());
    }
}

TEST_F(ConfirmationsFixture, ASecondFailureBeforeOKReplacesTheFirst) {
    auto* alert = new ErrorAlert(shareService(model, &AppModel::deviceJobs), model->registry(),
                                 model->selectedUDID(), window.get());
    model->deviceJobs().setError(std::string("First failure."), std::string("Couldn’t Delete A"));
    ASSERT_TRUE(runEventsUntil([&] { return shows(alert->box()); }));
    QMessageBox* box = alert->box();
    // The second failure has no title and nothing is selected, so the box must drop "Couldn’t
    // Delete A" and fall back to "Simulator": the title has to change along with the message.
    model->deviceJobs().setError(std::string("Second failure."), std::nullopt);
    // The condition reads the box without a null check, because the alert is expected to keep it
    // open throughout. The checks below confirm that it is the same box and that the window has no
    // other message box among its descendants.
    ASSERT_TRUE(runEventsUntil([&] { return alert->box()->informativeText() == "Second failure."; }));
    EXPECT_EQ(alert->box(), box);
    EXPECT_EQ(box->text(), "Simulator");
    EXPECT_EQ(window->findChildren<QMessageBox*>().size(), 1);
}

TEST_F(ConfirmationsFixture, UnpairingAsksWithTheDevicesOwnMessageAndSaysWhyItFailed) {
    DeviceRecord phone = readyUSBPhone("IPHONE-USB", "Desk iPhone");
    {
        // The probe's answer is put in place, under the lock that guards the answers, before the
        // record is stored, so that it is there for whatever probes the phone afterwards.
        std::lock_guard lock(probes->mutex);
        probes->answers[phone.udid.text()] = *phone.probe;
    }
    registry->store(phone);
    // Atomic, because the unpairing step below reads and writes them and may run on another thread
    // than the test.
    std::atomic<int> unpairs{0};
    std::atomic<bool> fails{true};
    // The call is counted before it throws, so failed attempts count too: 2 after the loop, 3
    // after the attempt that succeeds.
    model->unpairing().unpairDevice = [&](const std::string& udid, std::optional<std::int64_t>) {
        if (udid == "IPHONE-USB") ++unpairs;
        if (fails) throw TolvaneError("The device refused to forget this computer.");
    };
    // The other two steps do nothing, so the only failure the question can report is the one
    // thrown by unpairDevice.
    model->unpairing().forgetRemotePairing = [](const std::string&) {};
    model->unpairing().unpairCoreDevice = [](const std::string&) {};
    UnpairConfirmation* unpair = confirmations->unpair();

    // Two rounds, to show that a failure leaves nothing behind: once its alert is closed the error
    // is cleared, and the same confirmation can ask, fail and report again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        confirmations->prompts().unpair(*registry->device("IPHONE-USB"));
        QMessageBox* question = unpair->question();
        ASSERT_TRUE(shows(question));
        EXPECT_EQ(question->text(), "Unpair Desk iPhone?");
        // Compared with the message the record itself gives, so this test checks where the text
        // comes from and doesn't fix its wording.
        EXPECT_EQ(question->informativeText().toStdString(), phone.unpairMessage().localized);
        EXPECT_EQ(question->buttonRole(button(question, "Unpair")), QMessageBox::DestructiveRole);
        button(question, "Unpair")->click();
        ASSERT_TRUE(runEventsUntil([&] { return shows(unpair->failureAlert()); }));
        EXPECT_EQ(unpair->failureAlert()->text(), "Couldn't Unpair");
        EXPECT_EQ(unpair->failureAlert()->informativeText(), "The device refused to forget this computer.");
        EXPECT_EQ(unpair->error(), std::optional<std::string>("The device refused to forget this computer."));
        unpair->failureAlert()->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(runEventsUntil([&] { return !unpair->failureAlert(); }));
        EXPECT_FALSE(unpair->error());
    }
    EXPECT_EQ(unpairs.load(), 2);

    // Cancelled, nothing is unpaired; confirmed and done, nothing is shown.
    confirmations->prompts().unpair(*registry->device("IPHONE-USB"));
    unpair->question()->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(runEventsUntil([&] { return !unpair->question(); }));
    fails = false;
    confirmations->prompts().unpair(*registry->device("IPHONE-USB"));
    button(unpair->question(), "Unpair")->click();
    ASSERT_TRUE(runEventsUntil([&] { return unpairs.load() == 3; }));
    // The counter reaches 3 as soon as the step is entered, which is before the unpairing is over.
    // Only when the service no longer lists the phone does the absence of a failure alert mean
    // anything.
    EXPECT_TRUE(runEventsUntil([&] { return !model->unpairing().udids().contains("IPHONE-USB"); }));
    EXPECT_FALSE(unpair->failureAlert());
    // Three for four questions: the two failed attempts and the successful one are recorded, the
    // cancelled one is not.
    EXPECT_EQ(std::count(features.begin(), features.end(), "unpair"), 3);
}

TEST_F(ConfirmationsFixture, CancellingADownloadAsksTheDownloadsOwnQuestion) {
    AndroidEmulatorCreator::Job job;
    job.id = "Pixel_10";
    job.spec.name = "Pixel 10";
    confirmations->prompts().cancelDownload(job);
    ASSERT_TRUE(shows(confirmations->cancellingDownload()));
    EXPECT_TRUE(button(confirmations->cancellingDownload(), "Stop Download"));
    EXPECT_EQ(confirmations->cancellingDownload()->parentWidget(), window.get());
}

namespace {

// The same, over the stand-in's simulators, listed by the registry's
// simulator source and deleted through its simctl.
struct StandInConfirmationsFixture : ConfirmationsFixture {
    // As a member it is built before SetUp and destroyed after TearDown, so the simulators are
    // there for as long as the registry and the model may ask for them.
    StandInSimulators sims;

    // Keeps the rig's other sources and replaces only the one that lists simulators.
    DeviceRegistry::Sources registrySources() override {
        auto sources = ConfirmationsFixture::registrySources();
        sources.simulatorSource = std::make_shared<SimctlSimulatorSource>();
        return sources;
    }
    void SetUp() override {
        // The lifecycle can be set only after this call, since the model doesn't exist before it.
        ConfirmationsFixture::SetUp();
        model->simulators = std::make_shared<SimctlLifecycle>(nullptr);
    }
    void TearDown() override {
        // Stopped before the rig is taken down, because listed() starts the registry.
        registry->stop();
        ConfirmationsFixture::TearDown();
    }
    // Asks sims directly and searches the raw JSON for the udid. The answer doesn't depend on what
    // the registry has noticed so far, so it can be checked apart from the app's own list.
    bool simctlLists(const std::string& udid) {
        return sims.run({"simctl", "list", "devices", "-j"}).find(udid) != std::string::npos;
    }
    // Once simctl's list has it, the simulator is put on the app's list as
    // the add menu does (a simulator never booted isn't listed by itself).
    DeviceRecord listed(const std::string& udid) {
        registry->start();
        // An EXPECT and not an ASSERT, since gtest's ASSERT macros can't be used in a function
        // that returns a value. After a timeout the function goes on and may return an empty
        // record; the deletion test guards against that by asserting the name.
        EXPECT_TRUE(runEventsUntil(
            [&] {
                for (const auto& simulator : registry->simulatorList().simulators)
                    if (simulator.udid.text() == udid) return true;
                return false;
            },
            std::chrono::seconds(30)));
        registry->showSimulator(udid);
        return registry->device(udid).value_or(DeviceRecord());
    }
};

}  // namespace

TEST_F(StandInConfirmationsFixture, ConfirmedDeletionTakesTheSimulatorOutOfSimctlsList) {
    const auto udid = sims.create("Doomed Phone");
    const auto record = listed(udid);
    ASSERT_EQ(record.name, "Doomed Phone");
    confirmations->prompts().deleteDevice(record);
    ASSERT_TRUE(shows(confirmations->deleting()));
    EXPECT_EQ(confirmations->deleting()->text(), "Delete Doomed Phone?");
    EXPECT_EQ(confirmations->deleting()->informativeText(),
              "Its apps and data are gone for good. xcrun simctl stops listing it too.");
    button(confirmations->deleting(), "Delete")->click();
    // Two lists have to lose the simulator, simctl's and then the app's, and each is waited for on
    // its own with a longer limit.
    EXPECT_TRUE(runEventsUntil([&] { return !simctlLists(udid); }, std::chrono::seconds(30)));
    EXPECT_TRUE(runEventsUntil([&] { return !registry->device(udid); }, std::chrono::seconds(30)));
    EXPECT_FALSE(model->deviceJobs().error().get());
}

TEST_F(StandInConfirmationsFixture, AFailedDeletionShowsTheAlertUnderItsOwnTitle) {
    const auto udid = sims.create("Stubborn Phone");
    const auto record = listed(udid);
    // Added after the simulator is listed and matched on the delete command, so listing keeps
    // working. That is what lets the end of the test ask simctl whether the simulator is still
    // there.
    sims.addFault({{"command", {"simctl", "delete"}},
                   {"stderr", "Unable to delete: the device is busy."},
                   {"status", 1}});
    auto* alert = new ErrorAlert(shareService(model, &AppModel::deviceJobs), model->registry(),
                                 model->selectedUDID(), window.get());
    confirmations->askDelete(record);
    button(confirmations->deleting(), "Delete")->click();
    ASSERT_TRUE(runEventsUntil([&] { return shows(alert->box()); }, std::chrono::seconds(30)));
    EXPECT_EQ(alert->box()->text(), "Couldn’t Delete Stubborn Phone");
    // Only that there is a message is checked, not its wording. The title, on the other hand, must
    // name the simulator and not be the fallback.
    EXPECT_FALSE(alert->box()->informativeText().isEmpty());
    EXPECT_TRUE(simctlLists(udid));
    EXPECT_TRUE(registry->device(udid));
}
