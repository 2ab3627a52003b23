// The add menu's simulator and emulator items end to end: a real app model
// over the real registry and the stand-ins' simulators and SDK. Choosing a
// device type makes a simulator that simctl then lists booted and the model
// selects; choosing an available simulator boots that one; choosing an AVD
// of the stand-in SDK starts its emulator until adb lists it.
#include <gtest/gtest.h>

#include <QtWidgets/QMenu>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "QtTestSupport.h"
#include "StandInAppModel.h"
#include "StandInEmulator.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "android/ADBAndroidSource.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "android/EmulatorLifecycle.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/SharedMembers.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/AvailableEmulatorsMenu.h"
#include "sidebar/MenuEntryItem.h"
#include "sidebar/NewSimulatorMenu.h"
#include "simulator/SimctlSimulatorSource.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Matches the whole title and returns the first hit, or null when there is none, so callers assert
// before they trigger. The menu has to be filled first, which is why the tests emit aboutToShow
// before searching.
QAction* standInItem(QMenu* menu, const std::string& title) {
    for (auto* action : menu->actions())
        if (action->text().toStdString() == title) return action;
    return nullptr;
}

// Stands in for the part that downloads SDK packages. Starting an AVD that already exists should
// need no install, so an attempt throws instead of reaching the network; discard has nothing to
// undo.
class NoSDKDownloads : public AndroidPackageInstalling {
  public:
    void install(const AndroidInstallItem&, const std::filesystem::path&, const Progress&) override {
        throw TolvaneError("nothing downloads here");
    }
    void discard(const AndroidInstallItem&) override {}
};

// Sets the simulator source alone; the other sources keep their defaults.
DeviceRegistry::Sources simulatorSources() {
    DeviceRegistry::Sources sources;
    sources.simulatorSource = std::make_shared<SimctlSimulatorSource>();
    return sources;
}

// simctl's own list: name and state of each simulator by UDID.
std::map<std::string, std::pair<std::string, std::string>> simctlDevices(const StandInSimulators& sims) {
    // Asks simctl directly rather than the registry, so a test can tell what really happened from
    // what the app believes. The JSON groups devices by runtime; the runtime is dropped because
    // the UDID is key enough. A missing field throws through `at` instead of passing as an empty
    // string.
    std::map<std::string, std::pair<std::string, std::string>> devices;
    const auto listed = nlohmann::json::parse(sims.run({"simctl", "list", "-j", "devices"}));
    for (const auto& [runtime, entries] : listed.at("devices").items())
        for (const auto& entry : entries)
            devices[entry.at("udid").get<std::string>()] = {entry.at("name").get<std::string>(),
                                                            entry.at("state").get<std::string>()};
    return devices;
}

// Runs its work when the test ends, passed or not.
struct StandInAtEnd {
    // The work runs from a destructor, where an escaping exception would end the whole test
    // program, so work that can throw has to catch for itself, as both uses here do.
    std::function<void()> work;
    ~StandInAtEnd() { work(); }
};

// Shuts down every simulator the stand-in has booted.
StandInAtEnd shutsDownBooted(const StandInSimulators& sims) {
    // The simulators are captured by reference, so they must be declared before this guard and
    // outlive it. The tests also declare the guard after the app, so it is destroyed first and
    // shuts things down while both still exist.
    return {[&sims] {
        try {
            for (const auto& [udid, device] : simctlDevices(sims))
                if (device.second == "Booted") sims.shutdown(udid);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "a simulator didn't shut down: " << error.what();
        }
    }};
}

}  // namespace

TEST(AddMenuStandIn, ChoosingADeviceTypeMakesASimulatorOfItAndStartsIt) {
    StandInSimulators sims;
    StandInAppModel app(simulatorSources());
    const auto cleanUp = shutsDownBooted(sims);
    ASSERT_TRUE(standInOffMain([&] { app.registry->reloadSimulators(); }));

    NewSimulatorMenu menu(app.model);
    // Emitted by hand to fill the menu from the registry without putting it on screen; the reload
    // above has to come first, or there would be no types to list.
    Q_EMIT menu.aboutToShow();
    auto* iPhone = standInItem(&menu, "iPhone 17");
    ASSERT_TRUE(iPhone) << "the stand-in's iOS runtime runs it";
    iPhone->trigger();

    std::string udid;
    // Creating and booting go on after trigger() returns, so the test runs events until simctl
    // reports the simulator booted and the registry has it too. Either alone could come first. If
    // the minute runs out, the message prints the job's error.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            for (const auto& [id, device] : simctlDevices(sims))
                if (device.first == "iPhone 17" && device.second == "Booted") udid = id;
            return !udid.empty() && app.registry->device(udid).has_value();
        },
        std::chrono::seconds(60)))
        << ::testing::PrintToString(app.model->deviceJobs().error().get());
    EXPECT_EQ(simctlDevices(sims).size(), 1u) << "one simulator, named like its type";
    EXPECT_EQ(app.model->selectedUDID().get(), udid);
    EXPECT_EQ(app.features.front(), "create_simulator");
    EXPECT_NE(std::find(app.features.begin(), app.features.end(), "start_simulator"), app.features.end());
    EXPECT_FALSE(app.model->deviceJobs().error().get());
}

TEST(AddMenuStandIn, ChoosingAnAvailableSimulatorBootsItAndItLeavesAvailable) {
    StandInSimulators sims;
    // The simulator is created before the registry reloads, so the reload finds it; it isn't
    // booted yet and should be offered as available.
    const auto udid = sims.create("Spare Phone");
    StandInAppModel app(simulatorSources());
    const auto cleanUp = shutsDownBooted(sims);
    ASSERT_TRUE(standInOffMain([&] { app.registry->reloadSimulators(); }));
    ASSERT_FALSE(app.registry->device(udid)) << "never booted, so off the list";

    NewSimulatorMenu menu(app.model);
    Q_EMIT menu.aboutToShow();
    auto* spare = standInItem(&menu, "Spare Phone");
    ASSERT_TRUE(spare);
    EXPECT_EQ(MenuEntryItem::subtitle(spare).toStdString(), "iOS 27.0");
    spare->trigger();

    ASSERT_TRUE(runEventsUntil(
        [&] {
            // Indexing the temporary map with an unknown UDID gives empty strings, so a simulator
            // that isn't listed reads as not booted yet and the wait goes on.
            return simctlDevices(sims)[udid].second == "Booted" && app.registry->device(udid).has_value();
        },
        std::chrono::seconds(60)))
        << ::testing::PrintToString(app.model->deviceJobs().error().get());
    EXPECT_EQ(app.model->selectedUDID().get(), udid);
    // Fills the menu again and searches it anew, because the earlier `spare` pointer belongs to
    // the previous filling.
    Q_EMIT menu.aboutToShow();
    EXPECT_FALSE(standInItem(&menu, "Spare Phone"));
    // An existing simulator was booted, so nothing may be counted as a creation.
    EXPECT_EQ(std::count(app.features.begin(), app.features.end(), "create_simulator"), 0);
}

TEST(AddMenuStandIn, ChoosingAnAVDStartsItsEmulatorUntilADBListsIt) {
    EmulatorMachine machine;
    // The AVD has to be written before the registry reloads its emulators, or the menu would have
    // no "Pixel 9 API 35" to choose.
    machine.writeAVD();
    DeviceRegistry::Sources sources;
    sources.androidSource = ADBAndroidSource::create(nullptr);
    StandInAppModel app(std::move(sources));
    // Replaces the emulator lifecycle before an entry is chosen, so that neither an SDK package
    // nor the repository listing is fetched from the network: both attempts throw.
    app.model->emulators = std::make_shared<EmulatorLifecycle>(
        std::make_shared<NoSDKDownloads>(),
        []() -> AndroidRepository { throw TolvaneError("No network here."); });
    // Catches inside the work because it runs from a destructor; a failed shutdown is reported as
    // a test failure instead.
    const StandInAtEnd cleanUp{[&] {
        standInOffMain([&] {
            try {
                app.model->shutDownEmulator("Pixel_9_API_35");
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the emulator didn't shut down: " << error.what();
            }
        });
    }};
    ASSERT_TRUE(standInOffMain([&] { app.registry->reloadEmulators(); }));

    AvailableEmulatorsMenu menu(app.model->registry(), shareService(app.model, &AppModel::deviceJobs));
    Q_EMIT menu.aboutToShow();
    auto* pixel = standInItem(&menu, "Pixel 9 API 35");
    ASSERT_TRUE(pixel);
    ASSERT_TRUE(pixel->isEnabled()) << "the stand-in SDK has its emulator";
    pixel->trigger();

    std::string serial;
    ASSERT_TRUE(runEventsUntil(
        [&] {
            const auto record = app.registry->device("Pixel_9_API_35");
            // Checks the record, its emulator and the serial in that order before dereferencing
            // them. A serial isn't enough by itself, since an emulator can have one while it is
            // still booting, so the state must be booted as well.
            if (!record || !record->emulator || !record->emulator->serial ||
                record->emulator->state != AndroidEmulator::State::booted)
                return false;
            serial = *record->emulator->serial;
            return true;
        },
        std::chrono::seconds(90)))
        << ::testing::PrintToString(app.model->deviceJobs().error().get());
    // Confirms the start with adb itself, not just with the registry's record.
    EXPECT_NE(machine.adb.run({"devices"}).out.find(serial), std::string::npos);
    // The selection uses the AVD name, which is known before the start, and not the serial that
    // adb gives later.
    EXPECT_EQ(app.model->selectedUDID().get(), "Pixel_9_API_35");
}
