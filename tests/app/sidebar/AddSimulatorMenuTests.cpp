// The add menu and its submenus over a real app model and registry: the
// entries and their order by what the registry holds, what is enabled, and
// what choosing an entry does to the model (a new canvas and what it starts
// with, one Apple TV pairing, one new-emulator sheet, a removed device put
// back, a creation refused when the runtime went away meanwhile).
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <memory>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "SidebarRig.h"
#include "TestSupport.h"
#include "android/ADB.h"
#include "android/AndroidList.h"
#include "android/AndroidRepository.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppleTVPairingService.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/SharedMembers.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "registry/RemovedDevice.h"
#include "sidebar/AddSimulatorMenu.h"
#include "sidebar/AvailableEmulatorsMenu.h"
#include "sidebar/MenuEntryItem.h"
#include "sidebar/NewEmulatorSheet.h"
#include "sidebar/NewSimulatorMenu.h"
#include "sidebar/RemovedDevicesMenu.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The menu as lines: "-" for a separator, "[Header]" for a section,
// "Title >" for a submenu, " / second line" after a title, " (off)" for a
// disabled entry.
std::vector<std::string> addMenuLines(QMenu* menu) {
    // The marks are added in a fixed order, submenu, second line, off, so expected lines can be
    // written as whole strings: a disabled entry reads "Pixel Off / Android 15 (off)". A section
    // is a separator that carries text, so separators are told apart by their text alone and never
    // get the off mark.
    std::vector<std::string> lines;
    for (auto* action : menu->actions()) {
        std::string line;
        if (action->isSeparator())
            line = action->text().isEmpty() ? "-" : "[" + action->text().toStdString() + "]";
        else {
            line = action->text().toStdString();
            if (action->menu()) line += " >";
            const auto second = MenuEntryItem::subtitle(action);
            if (!second.isEmpty()) line += " / " + second.toStdString();
            if (!action->isEnabled()) line += " (off)";
        }
        lines.push_back(line);
    }
    return lines;
}

// Counts visible sheets among the top-level windows, so one that was closed but not yet deleted
// doesn't count.
int shownNewEmulatorSheets() {
    int shown = 0;
    for (auto* window : QApplication::topLevelWidgets())
        if (qobject_cast<NewEmulatorSheet*>(window) && window->isVisible()) ++shown;
    return shown;
}

SimulatorDeviceType menuType(const std::string& id, const std::string& name, const std::string& family) {
    SimulatorDeviceType type;
    type.identifier = "com.apple.CoreSimulator.SimDeviceType." + id;
    type.name = name;
    type.productFamily = family;
    return type;
}

// The single iOS runtime makes iPhone and iPad types creatable and leaves a watch type without
// one, which the family test relies on.
SimulatorRuntime menuIOSRuntime() {
    SimulatorRuntime runtime;
    runtime.identifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    runtime.name = "iOS 27.0";
    runtime.version = "27.0";
    runtime.platform = "iOS";
    return runtime;
}

// A real model over a registry with no sources: the tests put what the
// sources would have listed into it. Sessions get engines that only play.
struct AddMenuFixture : ::testing::Test {
    // Kept outside makeModel so that a second model reads what the first one, or the test itself,
    // stored. The removed-device test depends on this.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<AppModel> model;
    // Names of the features the model reports, in order. makeModel doesn't clear them, so a test
    // that makes a second model still sees the earlier ones.
    std::vector<std::string> features;

    void SetUp() override {
        // The application object has to exist before the first widget is made; Qt aborts
        // otherwise.
        qtApplication();
        makeModel();
    }
    void TearDown() override {
        // Closes sheets a test left open, then runs events, so that they can't be counted by the
        // next test that looks for new-emulator sheets among the top-level windows.
        for (auto* window : QApplication::topLevelWidgets())
            if (qobject_cast<NewEmulatorSheet*>(window)) window->close();
        runEvents();
    }
    // Gives registry and model the same defaults and replaces both together, so a registry held
    // from before isn't the new model's. SetUp has called this once already; tests call it again
    // to start from an empty registry or to have stored data read.
    void makeModel() {
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        registry = DeviceRegistry::create(std::move(sources));
        AppModel::Services services;
        services.defaults = defaults;
        services.registry = registry;
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        // Sessions get a scripted engine, so selecting a device or starting a canvas doesn't need
        // a real one.
        model->engineFactory = [](const DeviceRecord& device) {
            return std::make_shared<ScriptedEngine>(device);
        };
        // Pins the SDK to an empty one and makes the repository fetch fail, so the outcome doesn't
        // depend on what is installed on the machine or on the network.
        model->androidSDK().locateSDK = [] { return AndroidSDK{}; };
        model->androidSDK().fetchRepository = []() -> AndroidRepository {
            throw TolvaneError("No network here.");
        };
    }
    // Fills the menu by emitting aboutToShow, without showing it. The caller has to keep the
    // returned button for as long as it uses the menu, since the menu goes with the button.
    std::unique_ptr<AddSimulatorMenu> openedMenu(QWidget* parent = nullptr) {
        auto button = std::make_unique<AddSimulatorMenu>(model, parent);
        Q_EMIT button->itemsMenu()->aboutToShow();
        return button;
    }
};

}  // namespace

TEST_F(AddMenuFixture, TheButtonIsAPlusThatOpensTheMenuAtOnce) {
    AddSimulatorMenu button(model);
    EXPECT_EQ(button.popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.text().toStdString(), "Add Simulator or Emulator");
    EXPECT_EQ(button.toolTip().toStdString(),
              "Add a Simulator or an Android emulator, pair an Apple TV, or start a canvas");
    // The tests fill itemsMenu() themselves; this ties it to the menu the button really opens.
    EXPECT_EQ(button.menu(), button.itemsMenu());
}

TEST_F(AddMenuFixture, TheRemovedDevicesSubmenuAndItsSeparatorShowOnlyWhileDevicesAreRemoved) {
    struct Case {
        const char* what;
        bool removed;
        std::vector<std::string> lines;
    };
    // The two expected lists differ in one submenu and the separator after it. "Desk iPhone" stays
    // listed in both cases, so the last line names it each time.
    const std::vector<Case> cases{
        {"nothing removed",
         false,
         {"New Simulator >", "-", "Available Emulators >", "New Emulator…", "-", "Pair Apple TV…", "-",
          "New Canvas / Starts with Desk iPhone"}},
        {"a device removed",
         true,
         {"New Simulator >", "-", "Available Emulators >", "New Emulator…", "-", "Pair Apple TV…", "-",
          "Removed Devices >", "-", "New Canvas / Starts with Desk iPhone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases use the same registry, so their order matters: the first runs while nothing
        // has been removed, and the second then stores REAL-2 and removes it. Storing REAL-1 again
        // just repeats it.
        registry->store(readyUSBPhone("REAL-1", "Desk iPhone"));
        if (c.removed) {
            registry->store(readyUSBPhone("REAL-2", "Lab iPhone", 7));
            model->removal().removeRealDevice("REAL-2", false);
        } else {
            registry->addToList("REAL-2");
        }
        auto button = openedMenu();
        EXPECT_EQ(addMenuLines(button->itemsMenu()), c.lines);
        // Covers the separators as well as the entries: none may have a shortcut or be disabled.
        for (auto* action : button->itemsMenu()->actions()) {
            EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        }
    }
}

TEST_F(AddMenuFixture, TheMenuIsMadeAfreshEachTimeItOpens) {
    auto button = openedMenu();
    EXPECT_FALSE(submenu(button->itemsMenu(), "Removed Devices"));
    // Stored and removed after the first opening, so the submenu can only appear if the second
    // opening reads the registry again.
    registry->store(readyUSBPhone("REAL-1", "Lab iPhone"));
    model->removal().removeRealDevice("REAL-1", false);
    Q_EMIT button->itemsMenu()->aboutToShow();
    ASSERT_TRUE(submenu(button->itemsMenu(), "Removed Devices"));
    EXPECT_EQ(addMenuLines(button->itemsMenu()).back(), "New Canvas") << "nothing else is left on the list";
    // The submenus of earlier openings are gone with them.
    EXPECT_EQ(button->itemsMenu()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
}

TEST_F(AddMenuFixture, TheNewCanvasStartsWithTheDeviceItsSecondLineNames) {
    const auto simulator = phoneSimulatorRecord("SIM-ON-LIST", "Listed Sim", SimulatorState::booted);
    const auto booted = phoneSimulatorRecord("SIM-RUNNING", "Running Sim", SimulatorState::booted);
    // `line` is what the menu promises and `startsWith` the device the canvas then has to contain;
    // without a value the canvas has to be empty.
    struct Case {
        const char* what;
        std::vector<DeviceRecord> devices;
        std::optional<std::string> selected;
        std::string line;
        std::optional<std::string> startsWith;
    };
    // The selection wins even when it is a simulator and a real phone is connected. With nothing
    // selected the phone wins over the running simulator, although that was stored first, so the
    // order of the list doesn't decide.
    const std::vector<Case> cases{
        {"an empty list", {}, std::nullopt, "New Canvas", std::nullopt},
        {"the selected simulator before a connected real device",
         {readyUSBPhone("REAL-1", "Desk iPhone"), simulator},
         simulator.udid.text(),
         "New Canvas / Starts with Listed Sim",
         simulator.udid.text()},
        {"nothing selected: a connected real device before a running simulator",
         {booted, readyUSBPhone("REAL-1", "Desk iPhone")},
         std::nullopt,
         "New Canvas / Starts with Desk iPhone",
         std::string("REAL-1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model per case, because the devices and canvases of the previous case would
        // otherwise change which device is picked and how many canvases there are.
        makeModel();
        for (const auto& device : c.devices) registry->store(device);
        model->select(c.selected);
        auto button = openedMenu();
        auto* item = menuItem(button->itemsMenu(), "New Canvas");
        ASSERT_TRUE(item);
        EXPECT_EQ(addMenuLines(button->itemsMenu()).back(), c.line);
        // Taken just before the choice, so that exactly one added canvas can be checked whatever
        // number the model starts with.
        const auto before = model->canvases().canvases().get().size();
        item->trigger();
        const auto canvas = model->canvas().get();
        ASSERT_TRUE(canvas);
        EXPECT_TRUE(model->showsCanvas().get());
        // The count is compared only when there is a device to start with; for the empty list the
        // test asks just that the canvas shown is empty.
        if (c.startsWith) {
            EXPECT_TRUE(canvas->contains(*c.startsWith));
            EXPECT_EQ(canvas->items().get().size(), 1u);
            EXPECT_EQ(model->canvases().canvases().get().size(), before + 1);
        } else {
            EXPECT_TRUE(canvas->isEmpty());
        }
    }
}

TEST_F(AddMenuFixture, PairAppleTVOpensOnePairingAndLeavesAnOpenOneAlone) {
    auto button = openedMenu();
    auto* pair = menuItem(button->itemsMenu(), "Pair Apple TV…");
    ASSERT_TRUE(pair);
    pair->trigger();
    // Kept to compare later: a second choice that replaced the open pairing would give a different
    // value, even if one was still open.
    const auto pairing = model->appleTVPairing().pairing().get();
    ASSERT_TRUE(pairing);
    // Opening the menu again makes its items anew, so the entry is looked up again instead of
    // using the old `pair` pointer.
    Q_EMIT button->itemsMenu()->aboutToShow();
    menuItem(button->itemsMenu(), "Pair Apple TV…")->trigger();
    EXPECT_EQ(model->appleTVPairing().pairing().get(), pairing);
    // The second choice isn't counted either, so the feature stands for pairings opened and not
    // for clicks.
    EXPECT_EQ(std::count(features.begin(), features.end(), "pair_apple_tv"), 1);
}

TEST_F(AddMenuFixture, NewEmulatorOpensOneSheetOverTheWindow) {
    QWidget window;
    // Made with new and parented to the window, which deletes it when the test ends. The window is
    // also what the sheet is expected to attach to.
    auto* button = new AddSimulatorMenu(model, &window);
    window.show();
    Q_EMIT button->itemsMenu()->aboutToShow();
    menuItem(button->itemsMenu(), "New Emulator…")->trigger();
    // The sheet may show only after events have run, so the test waits for it instead of looking
    // at once.
    ASSERT_TRUE(runEventsUntil([] { return shownNewEmulatorSheets() == 1; }));
    NewEmulatorSheet* sheet = nullptr;
    for (auto* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<NewEmulatorSheet*>(top)) sheet = found;
    ASSERT_TRUE(sheet);
    // The parent and the window modality belong together: a window-modal sheet blocks its parent's
    // window and leaves the app's other windows usable.
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    // Chosen again while it shows: still the one sheet.
    Q_EMIT button->itemsMenu()->aboutToShow();
    menuItem(button->itemsMenu(), "New Emulator…")->trigger();
    // Runs events before counting, so that a second sheet would have had its chance to show.
    runEvents();
    EXPECT_EQ(shownNewEmulatorSheets(), 1);
}

TEST_F(AddMenuFixture, NewSimulatorListsWhatIsOffTheListAndTheCreatableTypesByFamily) {
    SimulatorList list;
    auto fresh = phoneSimulatorInfo("SIM-FRESH", "Fresh iPhone", SimulatorState::shutdown);
    auto used = phoneSimulatorInfo("SIM-USED", "Used iPhone", SimulatorState::booted);
    // Passes no OS version, which has to appear as "iOS ?" in the menu; the family is then changed
    // to iPad.
    auto bare = phoneSimulatorInfo("SIM-BARE", "Bare iPad", SimulatorState::shutdown, std::nullopt);
    bare.productFamily = "iPad";
    list.simulators = {fresh, used, bare};
    // The iPad type comes before the iPhone, yet the iPhone section is expected first. The watch
    // type has no runtime here and must get no section.
    list.deviceTypes = {menuType("iPad-Air", "iPad Air", "iPad"),
                        menuType("iPhone-17", "iPhone 17", "iPhone"),
                        menuType("Watch", "Apple Watch Series 11 (46mm)", "Apple Watch")};
    list.runtimes = {menuIOSRuntime()};
    registry->applySimulatorList(list);
    ASSERT_TRUE(registry->device("SIM-USED")) << "a simulator that has run is on the list";

    NewSimulatorMenu menu(model);
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(menu.title().toStdString(), "New Simulator");
    // "Used iPhone" is missing because it is on the registry's list already. The other two are
    // available, in the order they were given, and the creatable types follow by family without a
    // second line.
    const std::vector<std::string> expected{
        "[Available]", "Fresh iPhone / iOS 27.0", "Bare iPad / iOS ?", "[iPhone]", "iPhone 17", "[iPad]",
        "iPad Air"};
    EXPECT_EQ(addMenuLines(&menu), expected);

    // With nothing to offer, only the line that says what to install.
    registry->applySimulatorList(SimulatorList{});
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(addMenuLines(&menu),
              std::vector<std::string>{"Install Xcode and an iOS 27 runtime to use simulators (off)"});

    // fill() gives another menu the same items.
    registry->applySimulatorList(list);
    QMenu context;
    // Filled directly, with no signal emitted, so fill() can't rely on the menu's own opening.
    NewSimulatorMenu::fill(&context, model);
    EXPECT_EQ(addMenuLines(&context), expected);
}

TEST_F(AddMenuFixture, ARuntimeGoneBeforeTheChoiceCountsTheCreationAndRefusesIt) {
    SimulatorList list;
    list.deviceTypes = {menuType("iPhone-17", "iPhone 17", "iPhone")};
    list.runtimes = {menuIOSRuntime()};
    registry->applySimulatorList(list);
    NewSimulatorMenu menu(model);
    Q_EMIT menu.aboutToShow();
    auto* item = menuItem(&menu, "iPhone 17");
    ASSERT_TRUE(item);

    // The runtime goes after the menu was filled, while `item` still exists, so the choice acts on
    // outdated contents. The check for a runtime therefore has to be made again when the item is
    // triggered.
    list.runtimes.clear();
    registry->applySimulatorList(list);
    item->trigger();
    // The refusal reaches the model's error after events have run, so the test waits for it to
    // have a value.
    ASSERT_TRUE(runEventsUntil([&] { return model->deviceJobs().error().get().has_value(); }));
    // The model has no simulator lifecycle here: reaching it would have said so instead.
    EXPECT_EQ(model->deviceJobs().error().get(),
              "No installed iOS runtime runs iPhone 17. Add one in Xcode › Settings › Components.");
    EXPECT_EQ(model->deviceJobs().errorTitle().get(), "Simulator");
    // The feature is counted although the creation is refused, so it stands for the choice and not
    // for a simulator made. No start is counted.
    EXPECT_EQ(features, std::vector<std::string>{"create_simulator"});
}

TEST_F(AddMenuFixture, EmulatorsThatCannotStartAreOffUnlessRunning) {
    AndroidList list;
    list.emulators = {testEmulator("Pixel_Off", "Pixel Off", AndroidEmulator::State::shutdown),
                      testEmulator("Pixel_On", "Pixel On", AndroidEmulator::State::booted)};
    // Only the emulator that is off gets a version here; the running one's expected line therefore
    // has no number and reads "Android · Running".
    list.emulators[0].osVersion = "15";
    struct Case {
        bool canStart;
        std::vector<std::string> lines;
    };
    // Losing the ability to start changes two things: the emulator that is off becomes disabled,
    // and a disabled line about installing is added below. The running one stays as it was.
    const std::vector<Case> cases{
        {true, {"Pixel Off / Android 15", "Pixel On / Android · Running"}},
        {false,
         {"Pixel Off / Android 15 (off)", "Pixel On / Android · Running",
          "Create one to install the Android Emulator (off)"}},
    };
    for (const auto& c : cases) {
        // The same emulators are applied in both rounds with just this flag changed, and a new
        // menu is made each time so that nothing is left over from the round before.
        list.canStartEmulators = c.canStart;
        registry->applyAndroidList(list);
        AvailableEmulatorsMenu menu(model->registry(), shareService(model, &AppModel::deviceJobs));
        Q_EMIT menu.aboutToShow();
        EXPECT_EQ(menu.title().toStdString(), "Available Emulators");
        EXPECT_EQ(addMenuLines(&menu), c.lines) << c.canStart;
    }
    registry->applyAndroidList(AndroidList{});
    AvailableEmulatorsMenu empty(model->registry(), shareService(model, &AppModel::deviceJobs));
    // No aboutToShow is emitted for this menu, so its line has to be there from construction.
    EXPECT_EQ(addMenuLines(&empty), std::vector<std::string>{"No emulators on this computer (off)"});
}

TEST_F(AddMenuFixture, ARemovedDeviceComesBackWhenChosenPresentOrNot) {
    // Stored before makeModel, because the new registry takes its removed devices from the
    // defaults when it is created. This device has no record, so only its kept name and symbol are
    // known.
    defaults->setData("removedDevices", DeviceRegistry::encodeRemovedDevices(
                                            {{DeviceIdentifier("GONE-1"), "Old iPad", "ipad"}}));
    makeModel();
    auto phone = readyUSBPhone("REAL-1", "Lab iPhone");
    // This phone is stored and then removed, so unlike GONE-1 it still has a record to show and
    // can be selected once it is back.
    registry->store(phone);
    model->removal().removeRealDevice("REAL-1", false);
    ASSERT_FALSE(registry->device("REAL-1"));

    QMenu menu;
    // Returns the submenu it added to the given menu, along with a separator before it, as the
    // next expectation shows.
    auto* removed =
        RemovedDevicesMenu::addTo(&menu, model->registry(), shareService(model, &AppModel::removal));
    ASSERT_TRUE(removed);
    EXPECT_EQ(addMenuLines(&menu), (std::vector<std::string>{"-", "Removed Devices >"}));
    std::vector<std::string> lines;
    // The expected lines are built in the order the registry gives, so the test checks that the
    // submenu follows it without fixing which of the two comes first.
    for (const auto& entry : registry->removedDevices())
        lines.push_back(entry.udid == DeviceIdentifier("GONE-1") ? "Old iPad / Not Connected"
                                                                 : "Lab iPhone / " + phone.subtitle());
    EXPECT_EQ(addMenuLines(removed), lines) << "in the registry's order";

    menuItem(removed, "Lab iPhone")->trigger();
    EXPECT_TRUE(registry->device("REAL-1")) << "listed again";
    EXPECT_EQ(model->selectedUDID().get(), "REAL-1");
    // The submenu hasn't been filled again since the phone was chosen, so the iPad's item is still
    // the one from before. Choosing it empties the removed list, but must leave the phone
    // selected.
    menuItem(removed, "Old iPad")->trigger();
    EXPECT_TRUE(registry->removedDevices().empty());
    EXPECT_EQ(model->selectedUDID().get(), "REAL-1") << "an absent device is not selected";
    EXPECT_EQ(std::count(features.begin(), features.end(), "add_removed_device"), 2);

    QMenu none;
    // With nothing removed there is no submenu to return and no separator may be left behind, so
    // the menu stays without actions.
    EXPECT_FALSE(
        RemovedDevicesMenu::addTo(&none, model->registry(), shareService(model, &AppModel::removal)));
    EXPECT_TRUE(none.actions().empty());
}

TEST_F(AddMenuFixture, ChoosingAnItemWithASecondLineWithTheMouseTriggersIt) {
    registry->store(readyUSBPhone("REAL-1", "Lab iPhone"));
    model->removal().removeRealDevice("REAL-1", false);
    RemovedDevicesMenu menu(model->registry(), shareService(model, &AppModel::removal));
    // Really shown, unlike in the other tests, because clicks need an item with a place on screen.
    // Showing the menu also emits aboutToShow, which no one does by hand here.
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(runEventsUntil([&] { return menu.isVisible(); }));
    auto* item = menuItem(&menu, "Lab iPhone");
    ASSERT_TRUE(item);
    // The place is in the menu's own coordinates, which is what the mouse functions take together
    // with the menu.
    const QPoint centre = menu.actionGeometry(item).center();
    // Moves onto the item before clicking, as a real pointer would, so the menu can make it the
    // active one.
    QTest::mouseMove(&menu, centre);
    QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(runEventsUntil([&] { return registry->device("REAL-1").has_value(); }));
    // An item drawn with two lines must still close the menu when chosen, as a plain entry does.
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(AddMenuFixture, AnItemWithASecondLinePaintsBothLinesAndItsHighlight) {
    registry->store(readyUSBPhone("REAL-1", "Lab iPhone"));
    model->removal().removeRealDevice("REAL-1", false);
    RemovedDevicesMenu menu(model->registry(), shareService(model, &AppModel::removal));
    menu.popup(QPoint(100, 100));
    // The item has no usable place or pixels until the menu is on screen, so geometry and images
    // are taken after this wait.
    ASSERT_TRUE(runEventsUntil([&] { return menu.isVisible(); }));
    auto* item = menuItem(&menu, "Lab iPhone");
    ASSERT_TRUE(item);
    const QRect place = menu.actionGeometry(item);
    const QColor background = menu.palette().color(QPalette::Window);

    // Pixels unlike the background in the item's upper and lower half: the
    // title and the line under it.
    auto inkIn = [&](const QImage& image, QRect half, const QColor& ground) {
        int ink = 0;
        // Both ends are included because QRect's bottom() and right() are the last row and column
        // inside it, not one past them.
        for (int y = half.top(); y <= half.bottom(); ++y)
            for (int x = half.left(); x <= half.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Lightness runs from 0 to 255; a difference above 60 counts as ink and ignores
                // faint edges. The absolute value lets this work for dark text on light and for
                // light text on dark.
                if (std::abs(pixel.lightness() - ground.lightness()) > 60) ++ink;
            }
        return ink;
    };
    const QImage plain = menu.grab().toImage();
    // Leaves out 30 pixels on the left, where the symbol would count as ink, and 10 on the right:
    // in an item 200 wide, columns 30 to 189 are looked at.
    const QRect upper(place.left() + 30, place.top(), place.width() - 40, place.height() / 2);
    // Starts where the upper half ends, so the title's rows aren't counted twice. With an odd
    // height the last row is left out: 41 gives two halves of 20.
    const QRect lower(upper.left(), place.top() + place.height() / 2, upper.width(), place.height() / 2);
    // Both halves must have ink of their own; an item that drew just its title would fail on the
    // lower one.
    EXPECT_GT(inkIn(plain, upper, background), 10);
    EXPECT_GT(inkIn(plain, lower, background), 10);

    // Two places: a move to where the pointer already is tells nobody.
    QTest::mouseMove(&menu, place.topLeft() + QPoint(4, 3));
    QTest::mouseMove(&menu, place.center());
    // Waits for the menu to make the item active, since the highlight can't be expected in an
    // image taken before that.
    ASSERT_TRUE(runEventsUntil([&] { return menu.activeAction() == item; }));
    const QImage lit = menu.grab().toImage();
    // Samples the top right corner, two pixels in from each edge, to hit the fill rather than the
    // text or the border. A highlight drawn only behind the text would fail here.
    EXPECT_EQ(lit.pixelColor(place.right() - 2, place.top() + 2),
              menu.palette().color(QPalette::Active, QPalette::Highlight));
}
