// A device's apps for the apps pane: listed through a healthy session's
// engine, else (or when the engine fails) with the platform's tools, here
// the stand-in's simctl and devicectl over a booted virtual iPhone; removed
// through exactly one of the two ways, and dropped from the stored list.
#include <filesystem>

#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "StandInSimulators.h"
#include "appmodel/DeviceAppsService.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// An engine whose app list the test gives and whose removals it notes.
class AppsEngine : public LifecycleFakeEngine {
public:
    using LifecycleFakeEngine::LifecycleFakeEngine;
    // The call is noted before the throw, so `removed` holds every attempt, including failed ones.
    void uninstallApp(const std::string& bundleID) override {
        removed.push_back(bundleID);
        if (uninstallFails) throw TolvaneError("the engine lost the device");
    }
    std::vector<std::string> removed;
    bool uninstallFails = false;
};

// The bundle ID doubles as the name. Tests compare whole lists with ==, so the lists they expect
// are built here as well as those the engine gives.
DeviceCtl::AppInfo appInfo(const std::string& bundleID) {
    DeviceCtl::AppInfo app;
    app.bundleID = bundleID;
    app.name = bundleID;
    return app;
}

// Looks for the bundle ID alone, for answers that come from the tools, where a test can't know the
// other fields or which other apps are listed.
bool lists(const std::vector<DeviceCtl::AppInfo>& apps, const std::string& bundleID) {
    return std::any_of(apps.begin(), apps.end(), [&](const DeviceCtl::AppInfo& app) { return app.bundleID == bundleID; });
}

struct AppModelApps : AppModelLifecycleFixture {
    StandInSimulators sims;
    std::string udid;
    // One engine for each time the model asks the factory. The model holds the same object, so a
    // test can change an engine's answers after its session has begun.
    std::vector<std::shared_ptr<AppsEngine>> made;
    std::vector<std::string> features;

    // The base's SetUp goes first, since the hooks below are put on the model it provides.
    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        // A booted virtual iPhone with one app of the test's own, which the
        // stand-in's devicectl also answers for, as for a connected device.
        udid = sims.create("Apps iPhone");
        sims.boot(udid);
        const auto app = dir / "Orchard.app";
        // The install takes an app folder with an Info.plist. The identifier written there,
        // com.example.orchard, is what the tests look for when the tools answer.
        std::filesystem::create_directories(app);
        writeFile(app / "Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>com.example.orchard</string><key>CFBundleDisplayName</key><string>Orchard</string>"
                  "</dict></plist>");
        sims.run({"simctl", "install", udid, app.string()});
        model->engineFactory = [this](const DeviceRecord& device) {
            made.push_back(std::make_shared<AppsEngine>(device, false));
            return made.back();
        };
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
    }

    // The virtual iPhone as a real device with a live session.
    DeviceRecord mirroredDevice() {
        // Stored under the virtual iPhone's own udid, so that when the engine is passed over, the
        // tools find a booted device with the app on it.
        registry->store(lifecyclePhone(udid, "Apps iPhone"));
        model->startMirroring(udid);
        // The tests go on to use `made.front()`, which exists only if this start reached the
        // factory.
        EXPECT_TRUE(hasSession(udid));
        return *registry->device(udid);
    }
    std::vector<DeviceCtl::AppInfo> refresh(const DeviceRecord& device) {
        std::vector<DeviceCtl::AppInfo> apps;
        // The work runs off the main thread, and what it throws comes back out of runOffMain, so
        // callers can catch a TolvaneError around refresh().
        runOffMain([&] { apps = model->deviceApps().refresh(device); });
        return apps;
    }
};

TEST_F(AppModelApps, ASimulatorIsListedOnlyWhileItRunsUnlessAnotherSourceIsSet) {
    const auto stopped = lifecycleSimulator("STOPPED", "Spare iPhone", SimulatorState::shutdown);
    try {
        refresh(stopped);
        // Reached only if nothing was thrown. Without it, a refresh that quietly gave an empty
        // list would pass.
        ADD_FAILURE() << "listed";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Start Spare iPhone to see its apps.");
        EXPECT_EQ(error.code(), std::nullopt);
    }

    // Booted, without a session: simctl lists it.
    auto info = lifecycleSimulatorInfo(udid, "Apps iPhone");
    EXPECT_TRUE(lists(refresh(DeviceRecord(info)), "com.example.orchard"));

    // With a source set, the stopped simulator from above is listed without being started. The
    // udid built into the bundle ID shows that the source was handed the record asked about:
    // STOPPED gives com.example.for.STOPPED.
    model->deviceApps().installedAppsSource = [](const DeviceRecord& device) {
        return std::vector<DeviceCtl::AppInfo>{appInfo("com.example.for." + device.udid.text())};
    };
    EXPECT_EQ(refresh(stopped), std::vector<DeviceCtl::AppInfo>{appInfo("com.example.for.STOPPED")});
    // A source that throws makes the refresh throw too, instead of passing for a device without
    // apps.
    model->deviceApps().installedAppsSource = [](const DeviceRecord&) -> std::vector<DeviceCtl::AppInfo> {
        throw TolvaneError("the pane's own source failed");
    };
    EXPECT_THROW(refresh(stopped), TolvaneError);
}

TEST_F(AppModelApps, AMirroredDeviceIsListedThroughItsEngineAndThroughTheToolsWhenTheEngineFails) {
    // Created before the refreshes, so that the line logged during the second one is caught.
    LoggedInfo info;
    const auto device = mirroredDevice();
    made.front()->apps = [] { return std::vector<DeviceCtl::AppInfo>{appInfo("com.example.engine")}; };
    EXPECT_EQ(refresh(device), std::vector<DeviceCtl::AppInfo>{appInfo("com.example.engine")});

    made.front()->apps = []() -> std::vector<DeviceCtl::AppInfo> { throw TolvaneError("no answer"); };
    EXPECT_TRUE(lists(refresh(device), "com.example.orchard"));
    const auto lines = info.lines();
    // The fallback leaves exactly one line, with the device's tag and the engine's own error text
    // in brackets.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[" + device.logTag() + "] apps over the session failed (no answer); asking devicectl"),
              1);
}

TEST_F(AppModelApps, ADeviceWhoseSessionIsInTroubleIsServedByTheToolsOnly) {
    const auto device = mirroredDevice();
    bool engineAsked = false;
    // Answers with an empty list instead of throwing, so a wrong call to the engine would show
    // both in the flag and as a missing app.
    made.front()->apps = [&] {
        engineAsked = true;
        return std::vector<DeviceCtl::AppInfo>{};
    };
    made.front()->report(EngineStatus(EngineStatus::Phase::failed, "Lost the device", false, "", ""));
    auto session = model->sessions().at(udid);
    // The session takes in the reported status while the main queue is served. Going on earlier
    // could still find it healthy, and the engine would be asked.
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->isInTrouble(); }));

    EXPECT_TRUE(lists(refresh(device), "com.example.orchard"));
    runOffMain([&] { model->deviceApps().uninstall("com.example.orchard", device); });
    // A fresh listing by the tools, so this shows the app gone from the device itself and not just
    // from a stored list.
    EXPECT_FALSE(lists(refresh(device), "com.example.orchard"));
    EXPECT_FALSE(engineAsked);
    EXPECT_TRUE(made.front()->removed.empty());
}

TEST_F(AppModelApps, AnUninstallDropsEveryStoredEntryOfTheAppAndAFailedOneIsNotRetried) {
    const auto device = mirroredDevice();
    // The app stands twice, between and after others: both entries must go, and a.first and
    // b.second must keep their order.
    model->deviceApps().setList(udid, {appInfo("a.first"), appInfo("com.example.orchard"),
                                       appInfo("b.second"), appInfo("com.example.orchard")});
    runOffMain([&] { model->deviceApps().uninstall("com.example.orchard", device); });
    EXPECT_EQ(made.front()->removed, std::vector<std::string>{"com.example.orchard"});
    EXPECT_EQ(model->deviceApps().lists().get().at(udid),
              (std::vector<DeviceCtl::AppInfo>{appInfo("a.first"), appInfo("b.second")}));
    EXPECT_FALSE(model->deviceApps().lists().get().contains("ELSEWHERE"));

    // Failing through the engine: the tools aren't tried, the list stays.
    made.front()->uninstallFails = true;
    // Filled again with the app alone, so that dropping it despite the failure would leave an
    // empty list.
    model->deviceApps().setList(udid, {appInfo("com.example.orchard")});
    try {
        runOffMain([&] { model->deviceApps().uninstall("com.example.orchard", device); });
        ADD_FAILURE() << "uninstalled";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "the engine lost the device");
    }
    EXPECT_EQ(model->deviceApps().lists().get().at(udid),
              std::vector<DeviceCtl::AppInfo>{appInfo("com.example.orchard")});
    made.front()->apps = {};
    // Without a session the tools answer again. Both removals went to the fake engine, which
    // deletes nothing, so the app must still be installed; had either one also been passed to
    // devicectl, it would be missing here.
    model->stopSession(udid, false);
    EXPECT_TRUE(lists(refresh(device), "com.example.orchard")) << "still on the device";
    // Two entries for two attempts: the use is recorded for the failed uninstall as well.
    EXPECT_EQ(features, std::vector<std::string>(2, "uninstall_app"));
}

}  // namespace
