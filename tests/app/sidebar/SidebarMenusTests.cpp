// The sidebar's context menus over a real app model: the items, their
// order, which show and which can be chosen for each kind and state of
// device, canvas and emulator download; what choosing them does to the
// model (canvases, the list, mirroring, Wi-Fi, downloads) or hands to the
// sidebar's prompts; and a menu that stays open following the model.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "AndroidJobSupport.h"
#include "FakeAgentHost.h"
#include "SidebarRig.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidWiFi.h"
#include "appmodel/AndroidWiFiService.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/HostPasteboard.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "common/Theme.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;
using Lines = std::vector<std::string>;
using JobState = AndroidEmulatorCreator::Job::State;

namespace {

DeviceRecord usbIPhone() {
    return readyUSBPhone("IPHONE-USB", "Desk iPhone");
}

// Starts from the same ready phone as usbIPhone() and changes only the trust, so the menus of the
// two differ for that reason alone. It relies on the record having a probe to change.
DeviceRecord untrustedIPhone() {
    DeviceRecord record = readyUSBPhone("IPHONE-UNTRUSTED", "New iPhone");
    record.probe->trusted = false;
    return record;
}

// Built by hand with no probe or connection set here, unlike the two phones above. Its class is
// given explicitly as "iPhone".
DeviceRecord awayIPhone() {
    DeviceRecord record("IPHONE-AWAY", "Away iPhone");
    record.deviceClass = "iPhone";
    return record;
}

// The record is listed under the id and not under a link's serial, so a test can tell "PHONE-1"
// from "USB-SERIAL" when it checks what was copied or connected.
DeviceRecord phoneWith(std::vector<AndroidPhone::Link> links, const std::string& id = "PHONE-1") {
    AndroidPhone phone(id, std::move(links));
    phone.model = "Pixel 9";
    return DeviceRecord(phone);
}

// The first field is true for a USB link and false for a Wi-Fi one. The two USB links share a
// serial, so they stand for one cable in two states and are used one at a time.
const AndroidPhone::Link usbOnline{true, "USB-SERIAL", AndroidPhone::State::online};
const AndroidPhone::Link usbUnauthorized{true, "USB-SERIAL", AndroidPhone::State::unauthorized};
const AndroidPhone::Link wifiOnline{false, "10.0.0.7:5555", AndroidPhone::State::online};

DeviceRecord menuSimulator(SimulatorState state, const std::string& udid = "SIM-1") {
    return phoneSimulatorRecord(udid, "Menu Phone", state);
}

// Only a booted emulator gets a serial. A booting one therefore has a state that says it runs but
// no serial to reach it by, which is the case where the menu offers "Shut Down" but not
// "Reconnect".
DeviceRecord menuEmulator(AndroidEmulator::State state, const std::string& avd = "Pixel_9_API_36") {
    AndroidEmulator emulator;
    emulator.avdName = avd;
    emulator.name = "Pixel 9";
    emulator.state = state;
    if (state == AndroidEmulator::State::booted) emulator.serial = "emulator-5554";
    return DeviceRecord(emulator);
}

// The id equals the AVD name, "Pixel_10", and differs from the display name "Pixel 10". Prompts
// and lookups are checked against the id.
AndroidEmulatorCreator::Job menuJob(JobState state) {
    AndroidEmulatorCreator::Job job;
    job.id = "Pixel_10";
    job.spec.name = "Pixel 10";
    job.spec.avdName = "Pixel_10";
    job.state = std::move(state);
    return job;
}

// What the menus handed to the sidebar.
struct Handed {
    // Each list grows in the order the prompts were called and is not cleared within a test, so a
    // second call shows up as a second entry.
    std::vector<std::string> unpair, remove, wipe, deleted, cancelled, renamed, windows, panes;
    std::vector<std::shared_ptr<DeviceCanvas>> deletedCanvases;
    int newEmulator = 0;
};

struct SidebarMenusFixture : SidebarRig {
    Handed handed;
    SidebarPrompts prompts;
    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();

    void SetUp() override {
        SidebarRig::SetUp();
        // The general pasteboard is shared by the whole process. It is replaced so that copying
        // leaves the user's own alone, and TearDown puts it back to null so that no later test
        // writes into this one's.
        HostPasteboard::setGeneral(pasteboard);
        // Each prompt only notes what it was given and does nothing else. A device that is still
        // listed afterwards therefore shows that the menu itself didn't act.
        prompts.unpair = [this](const DeviceRecord& d) { handed.unpair.push_back(d.udid.text()); };
        prompts.remove = [this](const DeviceRecord& d) { handed.remove.push_back(d.udid.text()); };
        prompts.wipe = [this](const DeviceRecord& d) { handed.wipe.push_back(d.udid.text()); };
        prompts.deleteDevice = [this](const DeviceRecord& d) { handed.deleted.push_back(d.udid.text()); };
        prompts.cancelDownload = [this](const AndroidEmulatorCreator::Job& j) {
            handed.cancelled.push_back(j.id);
        };
        prompts.renameCanvas = [this](const std::string& id) { handed.renamed.push_back(id); };
        // Keeps the pointer and not the id, so a test can check that it was handed the very canvas
        // the menu was made for.
        prompts.deleteCanvas = [this](const std::shared_ptr<DeviceCanvas>& c) {
            handed.deletedCanvases.push_back(c);
        };
        prompts.openWindow = [this](const std::string& udid) { handed.windows.push_back(udid); };
        prompts.openSettings = [this](const std::string& pane) { handed.panes.push_back(pane); };
        prompts.newEmulator = [this] { ++handed.newEmulator; };
        // An empty submenu is enough: the tests check only that it is there and where it stands.
        prompts.addNewSimulatorMenu = [](QMenu* into) { into->addMenu(QStringLiteral("New Simulator")); };
    }
    void TearDown() override {
        HostPasteboard::setGeneral(nullptr);
        SidebarRig::TearDown();
    }

    // The menu of the device's row as the sidebar makes it, filled now.
    std::unique_ptr<SidebarMenu> menuFor(const std::string& udid) {
        return std::unique_ptr<SidebarMenu>(SidebarMenu::forDevice(model, udid, prompts));
    }
    std::shared_ptr<DeviceCanvas> canvasNamed(const std::string& name) {
        auto canvas = model->canvases().make();
        model->canvases().rename(canvas, name);
        return canvas;
    }
    // Checks that the item can be chosen first, because Qt ignores a trigger on a disabled action
    // and the test would then go on as if it had been chosen. A failed ASSERT here leaves only
    // this helper; the test itself continues.
    void trigger(QMenu* menu, const std::string& title) {
        QAction* action = menuItem(menu, title);
        ASSERT_TRUE(action) << title;
        ASSERT_TRUE(action->isEnabled()) << title;
        action->trigger();
    }
};

}  // namespace

// In the expected lines "-" is a separator, a trailing ">" marks a submenu, "[off]" an item that
// can't be chosen and "[red]" a title drawn as destructive. The comparison is exact, so order
// counts too.
TEST_F(SidebarMenusFixture, ARealDevicesMenuByKindAndState) {
    struct Case {
        const char* what;
        DeviceRecord device;
        Lines lines;
    };
    // Read the rows against each other. Without trust "Unpair…" stays but is off and loses its
    // red; out of reach, "Live Stream" goes. An Android phone offers "Connect over Wi-Fi" only
    // until it has a Wi-Fi link, and from then on "Unpair" takes over, with no ellipsis because it
    // asks nothing.
    const std::vector<Case> cases{
        {"trusted iPhone on USB",
         usbIPhone(),
         {"Open in New Window", "Add to Canvas", "-", "Reconnect", "Start Mirroring", "-", "Copy UDID",
          "Live Stream >", "-", "Remove from List", "Unpair… [red]"}},
        {"iPhone that doesn't trust this computer",
         untrustedIPhone(),
         {"Open in New Window", "Add to Canvas", "-", "Reconnect", "Start Mirroring", "-", "Copy UDID",
          "Live Stream >", "-", "Remove from List", "Unpair… [off]"}},
        {"iPhone out of reach",
         awayIPhone(),
         {"Open in New Window", "Add to Canvas", "-", "Reconnect", "Start Mirroring", "-", "Copy UDID", "-",
          "Remove from List", "Unpair… [red]"}},
        {"Android phone on USB",
         phoneWith({usbOnline}),
         {"Open in New Window", "Add to Canvas", "-", "Reconnect", "Start Mirroring", "-",
          "Copy Serial Number", "Live Stream >", "-", "Connect over Wi-Fi", "Remove from List"}},
        {"Android phone not yet allowed on USB",
         phoneWith({usbUnauthorized}),
         {"Open in New Window", "Add to Canvas", "-", "Reconnect", "Start Mirroring", "-",
          "Copy Serial Number", "Live Stream >", "-", "Connect over Wi-Fi [off]", "Remove from List"}},
        {"Android phone on USB and Wi-Fi",
         phoneWith({usbOnline, wifiOnline}),
         {"Open in New Window", "Add to Canvas", "-", "Reconnect", "Start Mirroring", "-",
          "Copy Serial Number", "Live Stream >", "-", "Remove from List", "Unpair [red]"}},
        {"Android phone on Wi-Fi only",
         phoneWith({wifiOnline}),
         {"Open in New Window", "Add to Canvas", "-", "Reconnect", "Start Mirroring", "-",
          "Copy Serial Number", "Live Stream >", "-", "Remove from List", "Unpair [red]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storeReal(c.device);
        // A device that isn't listed gets an empty menu, so a record that failed to store is
        // caught here and not as a puzzling mismatch of lines.
        ASSERT_TRUE(registry->device(c.device.udid.text()));
        auto menu = menuFor(c.device.udid.text());
        EXPECT_EQ(menuLines(menu.get()), c.lines);
        // The Android rows all use "PHONE-1", so each row's record has to go before the next one
        // is stored.
        registry->removeRecord(c.device.udid.text());
    }
}

TEST_F(SidebarMenusFixture, ARealDevicesItemsActOnTheModelOrHandTheDeviceOver) {
    storeReal(usbIPhone());
    auto menu = menuFor("IPHONE-USB");

    trigger(menu.get(), "Open in New Window");
    EXPECT_EQ(handed.windows, Lines{"IPHONE-USB"});
    trigger(menu.get(), "Copy UDID");
    EXPECT_EQ(pasteboard->string(), std::optional<std::string>("IPHONE-USB"));
    // One clear for one copy: the old contents are dropped once and the udid is then written.
    EXPECT_EQ(pasteboard->clears(), 1);
    trigger(menu.get(), "Unpair…");
    EXPECT_EQ(handed.unpair, Lines{"IPHONE-USB"});
    // "Unpair…" only hands the phone to the prompt, so it must still be listed. "Remove from List"
    // further down acts by itself.
    EXPECT_TRUE(registry->device("IPHONE-USB"));
    EXPECT_EQ(
        menuItem(menu.get(), "Remove from List")->toolTip(),
        "Stops mirroring it and keeps agents off it, but leaves it paired. Add it back with the + button.");
    // Removing asks nothing: the device leaves the list at once.
    trigger(menu.get(), "Remove from List");
    EXPECT_FALSE(registry->device("IPHONE-USB"));
    // The whole list is compared, so it also shows that copying and handing over an unpairing
    // record no feature from the menu.
    EXPECT_EQ(features, (Lines{"open_in_new_window", "remove_real_device"}));
    // The menu of a device no longer listed is empty.
    menu->refill();
    EXPECT_TRUE(menu->actions().isEmpty());

    // A phone's copy item copies its identity too.
    storeReal(phoneWith({usbOnline}));
    // The menu is a temporary that lives until the end of this statement, long enough for the
    // trigger. What is copied is the phone's own id and not the serial of its USB link.
    trigger(menuFor("PHONE-1").get(), "Copy Serial Number");
    EXPECT_EQ(pasteboard->string(), std::optional<std::string>("PHONE-1"));
}

TEST_F(SidebarMenusFixture, TheMirroringItemStartsAndStopsTheMirror) {
    storeReal(awayIPhone());
    auto menu = menuFor("IPHONE-AWAY");
    // The phone is out of reach, so no mirror needs to come up: what is checked is that the
    // request is recorded and the device no longer counts as stopped.
    trigger(menu.get(), "Start Mirroring");
    EXPECT_FALSE(model->isMirroringStopped("IPHONE-AWAY"));
    EXPECT_TRUE(model->mirrorRequested().get().contains("IPHONE-AWAY"));
    // The menu isn't on screen in this test, so it is refilled by hand before the other title is
    // looked for. The same item reads "Stop Mirroring" once a mirror was requested and "Start
    // Mirroring" again after the stop.
    menu->refill();
    trigger(menu.get(), "Stop Mirroring");
    EXPECT_TRUE(model->stoppedUDIDs().get().contains("IPHONE-AWAY"));
    EXPECT_EQ(std::count(features.begin(), features.end(), "stop_mirroring"), 1);
    menu->refill();
    EXPECT_TRUE(menuItem(menu.get(), "Start Mirroring"));
}

TEST_F(SidebarMenusFixture, TheCanvasItemsByHowManyCanvasesThereAreAndWhichHoldTheDevice) {
    storeReal(usbIPhone());
    storeReal(awayIPhone());
    const std::string udid = "IPHONE-USB";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> canvases;  // name, holds the device; the last is current
        Lines lines;                                         // the canvas items of the menu
        Lines submenu;                                       // the "Add to Canvas" submenu, when there is one
    };
    // With two canvases, "Add to Canvas" turns into a submenu of those that don't hold the device,
    // and removal is offered for the current one alone. In the last row both Alpha and Beta hold
    // it: neither is left to add to, so the submenu starts at its separator, and only Beta, set
    // last, gets a "Remove from" item.
    const std::vector<Case> cases{
        {"no canvas", {}, {"Add to Canvas"}, {}},
        {"one canvas without it", {{"Solo", false}}, {"Add to Canvas"}, {}},
        {"one canvas with it", {{"Solo", true}}, {"Remove from Canvas"}, {}},
        {"two canvases without it",
         {{"Alpha", false}, {"Beta", false}},
         {"Add to Canvas >"},
         {"Alpha", "Beta", "-", "New Canvas"}},
        {"two canvases, the other holds it",
         {{"Alpha", true}, {"Beta", false}},
         {"Add to Canvas >"},
         {"Beta", "-", "New Canvas"}},
        {"two canvases holding it",
         {{"Alpha", true}, {"Beta", true}},
         {"Add to Canvas >", "Remove from “Beta”"},
         {"-", "New Canvas"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of the list, because deleting canvases changes the model's own list while the
        // loop runs. It starts each row with no canvas left from the row before.
        const auto earlier = model->canvases().canvases().get();
        for (const auto& canvas : earlier) model->deleteCanvas(canvas);
        for (const auto& [name, holds] : c.canvases) {
            auto canvas = canvasNamed(name);
            // Every canvas has a tile, so "holds" is about this device alone.
            model->addToCanvas("IPHONE-AWAY", std::nullopt, canvas);
            if (holds) model->addToCanvas(udid, std::nullopt, canvas);
            // Done for each canvas in turn, so the last one named in the row ends up current.
            model->setCanvas(canvas);
        }
        QMenu menu;
        SidebarMenus::addCanvasItems(&menu, model, *registry->device(udid));
        EXPECT_EQ(menuLines(&menu), c.lines);
        // Rows without a submenu leave this list empty. That there is none is already checked by
        // the plain "Add to Canvas" in their lines.
        if (!c.submenu.empty()) {
            ASSERT_TRUE(submenu(&menu, "Add to Canvas"));
            EXPECT_EQ(menuLines(submenu(&menu, "Add to Canvas")), c.submenu);
        }
    }
}

TEST_F(SidebarMenusFixture, TheCanvasItemsPutTheDeviceOnACanvasAndTakeItOff) {
    storeReal(usbIPhone());
    const std::string udid = "IPHONE-USB";
    // With no canvas, adding makes the draft a listed canvas and shows it.
    {
        // Each step fills a new menu, because the items depend on the canvases as they were when
        // the menu was filled. The inner scope ends the menu before the model is checked.
        QMenu menu;
        SidebarMenus::addCanvasItems(&menu, model, *registry->device(udid));
        trigger(&menu, "Add to Canvas");
    }
    ASSERT_EQ(model->canvases().canvases().get().size(), 1u);
    EXPECT_TRUE(model->canvas().get()->contains(udid));
    EXPECT_TRUE(model->showsCanvas().get());
    {
        QMenu menu;
        SidebarMenus::addCanvasItems(&menu, model, *registry->device(udid));
        trigger(&menu, "Remove from Canvas");
    }
    // Taking the last tile off doesn't delete the canvas. It still counts below: this one,
    // "Second" and the new one make the three.
    EXPECT_FALSE(model->canvas().get()->contains(udid));
    EXPECT_EQ(std::count(features.begin(), features.end(), "remove_from_canvas"), 1);

    // With two, a canvas of the submenu receives it and becomes current;
    // "New Canvas" makes a third that holds it.
    const auto first = model->canvas().get();
    const auto second = canvasNamed("Second");
    // The first canvas is made current again so that "Second" is a real change: the test can then
    // see that adding to a canvas also switches to it.
    model->setCanvas(first);
    {
        QMenu menu;
        SidebarMenus::addCanvasItems(&menu, model, *registry->device(udid));
        trigger(submenu(&menu, "Add to Canvas"), "Second");
    }
    EXPECT_TRUE(second->contains(udid));
    EXPECT_FALSE(first->contains(udid));
    EXPECT_EQ(model->canvas().get(), second);
    {
        QMenu menu;
        SidebarMenus::addCanvasItems(&menu, model, *registry->device(udid));
        trigger(submenu(&menu, "Add to Canvas"), "New Canvas");
    }
    // A new canvas is added at the end of the list, so back() is the one that "New Canvas" just
    // made.
    const auto canvases = model->canvases().canvases().get();
    ASSERT_EQ(canvases.size(), 3u);
    EXPECT_EQ(model->canvas().get(), canvases.back());
    EXPECT_TRUE(canvases.back()->contains(udid));
    {
        QMenu menu;
        SidebarMenus::addCanvasItems(&menu, model, *registry->device(udid));
        // The title is put together from the canvas's actual name, since the test doesn't fix what
        // a new canvas is called. The curly quotes are part of the title.
        trigger(&menu, "Remove from “" + canvases.back()->name().get() + "”");
    }
    EXPECT_FALSE(canvases.back()->contains(udid));
    // The device was on two canvases and leaves only the current one.
    EXPECT_TRUE(second->contains(udid));
}

TEST_F(SidebarMenusFixture, ASimulatorsOrEmulatorsMenuByKindAndState) {
    struct Case {
        const char* what;
        DeviceRecord device;
        // Says that the app itself is starting the device, which the model keeps apart from the
        // state in the record. The rows that set it use a shut-down record, so their lines show
        // what the mark alone changes.
        bool starting;
        Lines lines;
    };
    // The two kinds treat a start differently. While starting, a simulator keeps "Start" but
    // disabled, whereas an emulator already offers "Shut Down". Once running, a simulator can
    // still be deleted, but an emulator can't be duplicated, wiped or deleted until it is shut
    // down. Removing from the list is possible in every row.
    const std::vector<Case> cases{
        {"shut-down simulator",
         menuSimulator(SimulatorState::shutdown),
         false,
         {"New Simulator >", "-", "Open in New Window", "Add to Canvas", "-", "Start", "-", "Copy UDID", "-",
          "Delete… [red]", "Remove from List… [red]"}},
        {"booting simulator",
         menuSimulator(SimulatorState::booting),
         false,
         {"New Simulator >", "-", "Open in New Window", "Add to Canvas", "-", "Start [off]", "-", "Copy UDID",
          "-", "Delete… [off] [red]", "Remove from List… [red]"}},
        {"simulator the app starts",
         menuSimulator(SimulatorState::shutdown),
         true,
         {"New Simulator >", "-", "Open in New Window", "Add to Canvas", "-", "Start [off]", "-", "Copy UDID",
          "-", "Delete… [off] [red]", "Remove from List… [red]"}},
        {"booted simulator",
         menuSimulator(SimulatorState::booted),
         false,
         {"New Simulator >", "-", "Open in New Window", "Add to Canvas", "-", "Shut Down", "Reconnect",
          "Start Mirroring", "-", "Copy UDID", "Live Stream >", "-", "Delete… [red]",
          "Remove from List… [red]"}},
        {"simulator shutting down",
         menuSimulator(SimulatorState::shuttingDown),
         false,
         {"New Simulator >", "-", "Open in New Window", "Add to Canvas", "-", "Start", "-", "Copy UDID", "-",
          "Delete… [off] [red]", "Remove from List… [red]"}},
        {"shut-down emulator",
         menuEmulator(AndroidEmulator::State::shutdown),
         false,
         {"New Emulator…", "-", "Open in New Window", "Add to Canvas", "-", "Start", "-", "Copy AVD Name",
          "-", "Duplicate", "Wipe Data…", "Delete… [red]", "-", "Remove from List… [red]"}},
        {"emulator the app starts",
         menuEmulator(AndroidEmulator::State::shutdown),
         true,
         {"New Emulator…", "-", "Open in New Window", "Add to Canvas", "-", "Shut Down", "-", "Copy AVD Name",
          "-", "Duplicate [off]", "Wipe Data… [off]", "Delete… [off] [red]", "-", "Remove from List… [red]"}},
        {"booting emulator adb can't reach yet",
         menuEmulator(AndroidEmulator::State::booting),
         false,
         {"New Emulator…", "-", "Open in New Window", "Add to Canvas", "-", "Shut Down", "-", "Copy AVD Name",
          "-", "Duplicate [off]", "Wipe Data… [off]", "Delete… [off] [red]", "-", "Remove from List… [red]"}},
        {"running emulator",
         menuEmulator(AndroidEmulator::State::booted),
         false,
         {"New Emulator…", "-", "Open in New Window", "Add to Canvas", "-", "Shut Down", "Reconnect",
          "Start Mirroring", "-", "Copy AVD Name", "Live Stream >", "-", "Duplicate [off]",
          "Wipe Data… [off]", "Delete… [off] [red]", "-", "Remove from List… [red]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        registry->store(c.device);
        if (c.starting) model->setSimulatorStarting(c.device.udid.text(), true);
        auto menu = menuFor(c.device.udid.text());
        EXPECT_EQ(menuLines(menu.get()), c.lines);
        // The mark is kept by udid and the rows reuse the same ones, so leaving it set would turn
        // the next simulator or emulator into a starting one.
        if (c.starting) model->setSimulatorStarting(c.device.udid.text(), false);
        registry->removeRecord(c.device.udid.text());
    }
    // Without the new-simulator submenu a simulator's menu opens at its separator.
    prompts.addNewSimulatorMenu = nullptr;
    registry->store(menuSimulator(SimulatorState::shutdown));
    EXPECT_EQ(menuLines(menuFor("SIM-1").get()).front(), "-");
}

TEST_F(SidebarMenusFixture, AVirtualDevicesConfirmationsGetTheirRecordAndCopyingTakesItsIdentity) {
    registry->store(menuEmulator(AndroidEmulator::State::shutdown));
    auto menu = menuFor("Pixel_9_API_36");
    trigger(menu.get(), "Wipe Data…");
    trigger(menu.get(), "Delete…");
    trigger(menu.get(), "Remove from List…");
    trigger(menu.get(), "New Emulator…");
    trigger(menu.get(), "Copy AVD Name");
    // These are the AVD name and not the display name "Pixel 9", so each prompt was given the
    // record of the menu's own emulator.
    EXPECT_EQ(handed.wipe, Lines{"Pixel_9_API_36"});
    EXPECT_EQ(handed.deleted, Lines{"Pixel_9_API_36"});
    EXPECT_EQ(handed.remove, Lines{"Pixel_9_API_36"});
    EXPECT_EQ(handed.newEmulator, 1);
    EXPECT_EQ(pasteboard->string(), std::optional<std::string>("Pixel_9_API_36"));
    // Nothing was done before the user confirms.
    EXPECT_TRUE(registry->device("Pixel_9_API_36"));

    // Without a way to the sheet, "New Emulator…" can't be chosen.
    prompts.newEmulator = nullptr;
    EXPECT_EQ(menuLines(menuFor("Pixel_9_API_36").get()).front(), "New Emulator… [off]");

    registry->store(menuSimulator(SimulatorState::booted));
    auto simulator = menuFor("SIM-1");
    trigger(simulator.get(), "Delete…");
    // The list still holds the emulator from the first half; the simulator's entry comes after it.
    EXPECT_EQ(handed.deleted, (Lines{"Pixel_9_API_36", "SIM-1"}));
    trigger(submenu(simulator.get(), "Live Stream"), "Live Stream Settings…");
    EXPECT_EQ(handed.panes, Lines{"advanced"});
}

TEST_F(SidebarMenusFixture, AFailedStartIsReportedWithoutATitle) {
    // A model that hasn't started can't reach the simulators: the start
    // fails through the reported task.
    registry->store(menuSimulator(SimulatorState::shutdown));
    // Leaves a title behind with no error, so the check at the end means that the failed start
    // cleared it. With no earlier title the check would pass even if the start never touched it.
    model->deviceJobs().setError(std::nullopt, std::string("An earlier title"));
    trigger(menuFor("SIM-1").get(), "Start");
    // The start runs as a task and its failure arrives later, so events must run until the error
    // is there.
    ASSERT_TRUE(runEventsUntil([&] { return model->deviceJobs().error().get().has_value(); }));
    EXPECT_FALSE(model->deviceJobs().errorTitle().get());
}

TEST_F(SidebarMenusFixture, ConnectingOverWiFiIsReportedAndDisablesTheItemWhileItRuns) {
    storeReal(phoneWith({usbOnline}));
    model->androidWiFi().trustDump = [](const std::string&) { return std::string(); };
    // Keeps the connection waiting until the test has seen the disabled item. The future is shared
    // because the function that captures it has to be copyable, and a plain future is not.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> asked{0};
    // Counts only requests for the USB link's serial, so the final count of 1 shows both that the
    // switch starts from the cable and that it was asked for once. It then waits for the release
    // and fails.
    model->androidWiFi().adbConnect = [released, &asked](const std::string& serial,
                                                   const std::vector<std::string>&) -> AndroidWiFi::Outcome {
        if (serial == "USB-SERIAL") ++asked;
        waitReady(released, "the test's release of the switch");
        throw TolvaneError("The phone didn't answer on 10.0.0.7.");
    };
    auto menu = menuFor("PHONE-1");
    // Shown on screen, because the test is about a menu that updates itself: refill() is not
    // called anywhere in it.
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(runEventsUntil([&] { return menu->isVisible(); }));
    trigger(menu.get(), "Connect over Wi-Fi");
    // The open menu follows the model: the item can't be chosen twice.
    ASSERT_TRUE(runEventsUntil([&] {
        auto* item = menuItem(menu.get(), "Connect over Wi-Fi");
        return item && !item->isEnabled();
    }));
    EXPECT_TRUE(model->androidWiFi().connecting().get().contains("PHONE-1"));
    // Comes only after the disabled item and the connecting mark have been checked, as the failure
    // it lets through ends both.
    release.set_value();
    ASSERT_TRUE(runEventsUntil([&] { return model->deviceJobs().error().get().has_value(); }));
    EXPECT_EQ(model->deviceJobs().errorTitle().get(),
              std::optional<std::string>("Couldn’t Connect over Wi-Fi"));
    EXPECT_EQ(model->deviceJobs().error().get(),
              std::optional<std::string>("The phone didn't answer on 10.0.0.7."));
    EXPECT_EQ(asked.load(), 1);
    // A failed connection must give the item back, or the user couldn't try again from the open
    // menu.
    EXPECT_TRUE(runEventsUntil([&] { return menuItem(menu.get(), "Connect over Wi-Fi")->isEnabled(); }));
    menu->close();
}

TEST_F(SidebarMenusFixture, UnpairingAnAndroidPhoneForgetsItsWiFiLinks) {
    // The phone has a USB and a Wi-Fi link, so the single serial expected below shows that only
    // the Wi-Fi one is disconnected and the cable is left alone.
    storeReal(phoneWith({usbOnline, wifiOnline}));
    std::mutex mutex;
    std::vector<std::string> disconnected;
    model->androidWiFi().adbDisconnect = [&](const std::string& serial) {
        // The disconnection may run on another thread than the test, so both the recording and the
        // reads of the list take the lock.
        std::lock_guard lock(mutex);
        disconnected.push_back(serial);
    };
    trigger(menuFor("PHONE-1").get(), "Unpair");
    ASSERT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(mutex);
        return !disconnected.empty();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(disconnected, Lines{"10.0.0.7:5555"});
    // Unlike an iPhone's "Unpair…", this item acts at once and never goes through the prompt.
    EXPECT_TRUE(handed.unpair.empty());
}

TEST_F(SidebarMenusFixture, AnOpenMenuFollowsTheDevicesState) {
    registry->store(menuSimulator(SimulatorState::shutdown));
    auto menu = menuFor("SIM-1");
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(runEventsUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(menuItem(menu.get(), "Start"));
    // Stored while the menu is open and with no refill by hand, so the new items can only come
    // from the menu following the registry.
    registry->store(menuSimulator(SimulatorState::booted));
    EXPECT_TRUE(runEventsUntil(
        [&] { return menuItem(menu.get(), "Shut Down") && menuItem(menu.get(), "Reconnect"); }));
    menu->close();
}

TEST_F(SidebarMenusFixture, DestructiveTitlesAreDrawnInRedOnlyWhileTheyCanBeChosen) {
    storeReal(usbIPhone());
    storeReal(untrustedIPhone());
    const QColor red = Theme::color(Theme::Color::red);
    auto trusted = menuFor("IPHONE-USB");
    EXPECT_EQ(trusted->titleColour(menuItem(trusted.get(), "Unpair…")), red);
    EXPECT_NE(trusted->titleColour(menuItem(trusted.get(), "Reconnect")), red);
    auto untrusted = menuFor("IPHONE-UNTRUSTED");
    EXPECT_NE(untrusted->titleColour(menuItem(untrusted.get(), "Unpair…")), red);
    // A destructive item that can't be chosen now is drawn as disabled.
    registry->store(menuSimulator(SimulatorState::shutdown, "SIM-OFF"));
    registry->store(menuSimulator(SimulatorState::booting, "SIM-BOOTING"));
    auto off = menuFor("SIM-OFF");
    EXPECT_EQ(off->titleColour(menuItem(off.get(), "Delete…")), red);
    auto booting = menuFor("SIM-BOOTING");
    EXPECT_NE(booting->titleColour(menuItem(booting.get(), "Delete…")), red);
    // In the same booting menu one destructive item is off and the other isn't, so the colour is
    // decided item by item and not for the menu as a whole.
    EXPECT_EQ(booting->titleColour(menuItem(booting.get(), "Remove from List…")), red);

    // On screen, the red title is drawn in red and the others are not.
    off->popup(QPoint(10, 10));
    ASSERT_TRUE(runEventsUntil([&] { return off->isVisible(); }));
    // The colours above are what the menu reports for its titles. This picture checks what is
    // really painted.
    const QImage picture = off->grab().toImage();
    // Looks only inside the rectangle of one item, so red from a neighbouring title can't count
    // for it. A single matching pixel is enough.
    const auto hasRed = [&](const std::string& title) {
        const QRect area = off->actionGeometry(menuItem(off.get(), title));
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                // The picture may hold more pixels than the menu has points, as on a high-density
                // screen, so positions are scaled. With a menu 200 wide and a picture 400 wide, x
                // = 50 reads column 50 * 400 / 200 = 100. Multiplying first keeps the integer
                // division from losing the ratio.
                const QColor pixel = picture.pixelColor(x * picture.width() / off->width(),
                                                        y * picture.height() / off->height());
                // A range and not an exact match, because the edges of drawn text blend with the
                // background.
                if (pixel.red() > 180 && pixel.green() < 110 && pixel.blue() < 110) return true;
            }
        return false;
    };
    EXPECT_TRUE(hasRed("Delete…"));
    EXPECT_TRUE(hasRed("Remove from List…"));
    EXPECT_FALSE(hasRed("Start"));
    off->close();
}

TEST_F(SidebarMenusFixture, ACanvasMenuByItsTiles) {
    storeReal(usbIPhone());
    const auto empty = canvasNamed("Empty");
    const auto full = canvasNamed("Full");
    model->addToCanvas("IPHONE-USB", std::nullopt, full);
    struct Case {
        const char* what;
        std::shared_ptr<DeviceCanvas> canvas;
        Lines lines;
    };
    for (const Case& c :
         {Case{"with tiles", full, {"Rename", "Arrange", "-", "Delete Canvas… [red]"}},
          Case{"without tiles", empty, {"Rename", "Arrange [off]", "-", "Delete Canvas… [red]"}}}) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SidebarMenu> menu(SidebarMenu::forCanvas(model, c.canvas->id(), prompts));
        EXPECT_EQ(menuLines(menu.get()), c.lines);
    }
    // A canvas no longer listed has an empty menu.
    model->deleteCanvas(empty);
    // The test's own pointer keeps the deleted canvas alive, so its id can still be read and
    // looked up in vain.
    std::unique_ptr<SidebarMenu> gone(SidebarMenu::forCanvas(model, empty->id(), prompts));
    EXPECT_TRUE(gone->actions().isEmpty());
}

TEST_F(SidebarMenusFixture, ACanvasMenusItemsRenameArrangeAndAskBeforeDeleting) {
    storeReal(usbIPhone());
    storeReal(awayIPhone());
    const auto first = canvasNamed("First");
    const auto other = canvasNamed("Other");
    model->addToCanvas("IPHONE-USB", std::nullopt, other);
    model->addToCanvas("IPHONE-AWAY", std::nullopt, other);
    // Tiles piled on one spot, and the first canvas shown.
    other->move("IPHONE-USB", {0, 0});
    other->move("IPHONE-AWAY", {0, 0});
    // Another canvas is on screen, so the test can see that arranging first brings the menu's
    // canvas forward.
    model->showCanvas(first);
    // Drops what the preparation recorded, so the exact list below holds only what the menu's
    // items did.
    features.clear();

    std::unique_ptr<SidebarMenu> menu(SidebarMenu::forCanvas(model, other->id(), prompts));
    trigger(menu.get(), "Rename");
    EXPECT_EQ(handed.renamed, Lines{other->id()});
    trigger(menu.get(), "Arrange");
    EXPECT_EQ(model->canvas().get(), other);
    EXPECT_TRUE(model->showsCanvas().get());
    EXPECT_EQ(features, (Lines{"show_canvas", "arrange_canvas"}));
    // Read after arranging, as copies: items taken earlier could still hold the old positions.
    const auto usb = *other->item("IPHONE-USB");
    const auto away = *other->item("IPHONE-AWAY");
    EXPECT_FALSE(usb.frame().intersects(away.frame()));
    trigger(menu.get(), "Delete Canvas…");
    ASSERT_EQ(handed.deletedCanvases.size(), 1u);
    EXPECT_EQ(handed.deletedCanvases.front(), other);
    // The menu only passed the canvas to the prompt, so it is still listed.
    EXPECT_TRUE(model->canvases().contains(other));
}

TEST_F(SidebarMenusFixture, ADownloadsMenuByTheJobsState) {
    struct Case {
        const char* what;
        JobState state;
        Lines lines;
    };
    // Installing is the one state in which the job can be neither paused nor cancelled, though
    // both items stay in place. The middle item follows the state: pause, resume, or try again
    // after a failure.
    const std::vector<Case> cases{
        {"downloading",
         JobState::downloading(),
         {"New Emulator…", "-", "Pause Download", "-", "Cancel Download… [red]"}},
        {"installing",
         JobState::installing(),
         {"New Emulator…", "-", "Pause Download [off]", "-", "Cancel Download… [off] [red]"}},
        {"paused",
         JobState::paused(),
         {"New Emulator…", "-", "Resume Download", "-", "Cancel Download… [red]"}},
        {"failed",
         JobState::failed("Couldn't create Pixel 10: no room"),
         {"New Emulator…", "-", "Try Again", "-", "Cancel Download… [red]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMenu menu;
        // Filled straight from a job made up for the row, so no creator has to be brought into
        // each state.
        SidebarMenus::fillDownloadMenu(&menu, model, menuJob(c.state), prompts);
        EXPECT_EQ(menuLines(&menu), c.lines);
    }
}

TEST_F(SidebarMenusFixture, ADownloadsMenuPausesResumesAndAsksBeforeCancelling) {
    AndroidSDK sdk;
    // Both folders lie in the test's own directory, so nothing touches an SDK or emulators
    // installed on this computer.
    sdk.avdHome = dir / "avd";
    sdk.installRoot = dir / "sdk";
    auto creator = AndroidEmulatorCreator::make(
        std::make_shared<HeldAndroidInstaller>(), [sdk] { return sdk; }, [] { return 0.0; }, false);
    model->emulatorCreation().creator = creator;
    // The sample job supplies only the names, so the device profile and the system image are added
    // before the creator gets the definition.
    AndroidEmulatorDefinition spec = menuJob(JobState::downloading()).spec;
    spec.profile = *AndroidDeviceProfile::named("pixel_9");
    spec.image = AndroidSystemImage(36, 0, AndroidSystemImage::Services::googlePlay, "x86_64");
    creator->create(spec,
                    {AndroidInstallItem("system-images;a", "Image", "http://127.0.0.1:9/a", 8'000'000, "a1",
                                        "system-images;a", std::nullopt, std::nullopt)},
                    false);
    // Looks the job up again on each call, so it sees the present state. It must not be called
    // after the job is cancelled, when there is no job left to read.
    const auto state = [&] { return creator->job("Pixel_10")->state.kind; };
    std::unique_ptr<SidebarMenu> menu(SidebarMenu::forJob(model, "Pixel_10", prompts));
    trigger(menu.get(), "Pause Download");
    EXPECT_EQ(state(), JobState::Case::paused);
    // The menu isn't on screen here, so it is refilled by hand after each change of state; until
    // then it would still offer the item for the state before.
    menu->refill();
    trigger(menu.get(), "Resume Download");
    EXPECT_EQ(state(), JobState::Case::downloading);
    menu->refill();
    trigger(menu.get(), "Cancel Download…");
    EXPECT_EQ(handed.cancelled, Lines{"Pixel_10"});
    // Choosing "Cancel Download…" only asks, so the job is still there. The test then cancels it
    // on the creator directly, and the menu of a job that no longer exists comes out empty.
    EXPECT_TRUE(creator->job("Pixel_10"));
    creator->cancel("Pixel_10");
    menu->refill();
    EXPECT_TRUE(menu->actions().isEmpty());
    // Lets events that are still queued run while the creator and the menu exist.
    runEvents();
}
