#pragma once
// The Build tab over a real app model in a home of the test's own: its
// projects are real project folders in a temporary folder (the Android one
// the tests' Gradle project), its devices records in the model's registry,
// the apps a device holds the model's app listing hook, and its builds the
// app model's one build runner, which runs the projects' real Gradle
// wrappers and puts the built app on a recording stand-in of the device.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceAppsService.h"
#include "approvals/HandoffCenter.h"
#include "apps/AppTarget.h"
#include "build/BuildProjects.h"
#include "build/BuildRunner.h"
#include "buildrun/BuildPane.h"
#include "devices/AndroidPhone.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "Deadlines.h"

namespace tolvane::testing {

// The runner with the device's side recorded: what was installed and launched.
class PaneRecordingRunner : public BuildRunner {
  public:
    std::vector<std::string> installed() const {
        std::lock_guard lock(mutex_);
        return installed_;
    }
    std::vector<std::string> launched() const {
        std::lock_guard lock(mutex_);
        return launched_;
    }

  protected:
    std::optional<std::string> installApp(const AppTarget&, const std::string& path) override {
        std::lock_guard lock(mutex_);
        installed_.push_back(path);
        return std::nullopt;
    }
    void launchApp(const AppTarget&, const std::string& bundleID) override {
        std::lock_guard lock(mutex_);
        launched_.push_back(bundleID);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> installed_, launched_;
};

inline DeviceCtl::AppInfo paneApp(std::string bundleID, std::string name,
                                  std::optional<std::string> version) {
    DeviceCtl::AppInfo app;
    app.bundleID = std::move(bundleID);
    app.name = std::move(name);
    app.version = std::move(version);
    return app;
}

struct BuildPaneRig {
    TempDir dir;
    ScopedEnv home{"HOME", (dir / "home").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv builds{"TOLVANE_BUILDS_DIR", (dir / "builds").string()};
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<PaneRecordingRunner> runner = std::make_shared<PaneRecordingRunner>();
    std::shared_ptr<AppModel> model;
    // What the devices answer when their apps are listed. A listing runs on
    // a thread of its own that the pane doesn't wait for, and may still be
    // on its way once the test and this rig are over: it holds the state.
    struct Listings {
        std::mutex mutex;
        std::map<std::string, std::vector<DeviceCtl::AppInfo>> apps;  // by UDID
        int count = 0;
        std::condition_variable changed;
        std::set<std::string> heldBack;  // UDIDs whose listing waits
    };
    std::shared_ptr<Listings> listings = std::make_shared<Listings>();
    std::vector<std::string> features;

    // Over the defaults given: a file's, for a test of what a restart keeps.
    explicit BuildPaneRig(std::shared_ptr<UserDefaults> kept = UserDefaults::inMemory()) : defaults(std::move(kept)) {
        qtApplication();
        std::filesystem::create_directories(dir / "home");
        AppModel::Services services;
        services.defaults = defaults;
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        services.registry = DeviceRegistry::create(std::move(sources));
        services.handoff = std::make_shared<HandoffCenter>();
        services.buildRunner = runner;
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        model->deviceApps().installedAppsSource = [listings = listings](const DeviceRecord& device) {
            std::unique_lock lock(listings->mutex);
            ++listings->count;
            // A device held back answers once it is let go.
            waitOn(listings->changed, lock, [&] { return !listings->heldBack.count(device.udid.text()); });
            return listings->apps[device.udid.text()];
        };
    }
    ~BuildPaneRig() {
        {
            std::lock_guard lock(listings->mutex);
            listings->heldBack.clear();
        }
        listings->changed.notify_all();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    void setApps(const std::string& udid, std::vector<DeviceCtl::AppInfo> apps) {
        std::lock_guard lock(listings->mutex);
        listings->apps[udid] = std::move(apps);
    }
    void holdBack(const std::string& udid, bool held) {
        {
            std::lock_guard lock(listings->mutex);
            if (held)
                listings->heldBack.insert(udid);
            else
                listings->heldBack.erase(udid);
        }
        listings->changed.notify_all();
    }
    int listingCount() {
        std::lock_guard lock(listings->mutex);
        return listings->count;
    }

    // The tests' Android project, copied to `name`.
    std::filesystem::path androidProject(const std::string& name = "Shop") {
        const auto project = dir / name;
        std::filesystem::copy(std::filesystem::path(builtSourceDir()) / "tests/support/AndroidShopProject",
                              project, std::filesystem::copy_options::recursive);
        return project;
    }
    // An Android project of modules (each an application) with flavours.
    std::filesystem::path gradleProject(const std::string& name, const std::vector<std::string>& modules,
                                        const std::map<std::string, std::vector<std::string>>& flavors = {}) {
        const auto project = dir / name;
        std::string settings;
        for (const auto& module : modules) {
            settings += "include ':" + module + "'\n";
            std::string script =
                "plugins { id 'com.android.application' }\nandroid {\n  namespace 'com.example." + module +
                "'\n  defaultConfig { applicationId \"com.example." + name + "." + module + "\" }\n";
            if (const auto found = flavors.find(module); found != flavors.end()) {
                script += "  flavorDimensions 'tier'\n  productFlavors {\n";
                for (const auto& flavor : found->second)
                    script += "    " + flavor + " { dimension 'tier' }\n";
                script += "  }\n";
            }
            script += "}\n";
            writeFile(project / module / "build.gradle", script);
        }
        writeFile(project / "settings.gradle", "rootProject.name = '" + name + "'\n" + settings);
        writeFile(project / "gradlew", "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(project / "gradlew", std::filesystem::perms::owner_all);
        return project;
    }
    // An iOS app's Xcode project in a folder named `name`.
    std::filesystem::path xcodeProject(const std::string& name,
                                       const std::string& bundleID = "com.example.notes") {
        const auto container = dir / name / (name + ".xcodeproj");
        writeFile(
            container / "project.pbxproj",
            "// !$*UTF8*$!\n{\n  SDKROOT = iphoneos;\n  PRODUCT_BUNDLE_IDENTIFIER = " + bundleID + ";\n}\n");
        return container;
    }

    // The virtual Android phone's record, online over Wi-Fi.
    DeviceRecord androidPhone(const std::string& name = "Lab Pixel") {
        AndroidPhone phone("pane-phone",
                           {AndroidPhone::Link{false, "127.0.0.1:5555", AndroidPhone::State::online}});
        DeviceRecord record(phone);
        record.name = name;
        model->registry()->store(record);
        return record;
    }
    DeviceRecord simulator(const std::string& name, SimulatorState state,
                           const std::string& udid = "SIM-PANE-1") {
        auto record = phoneSimulatorRecord(udid, name, state);
        model->registry()->store(record);
        return record;
    }
    void select(const DeviceRecord& record) {
        model->select(record.udid.text());
        runEvents();
    }
    void addPaths(const std::vector<std::filesystem::path>& paths) {
        std::string text;
        for (const auto& path : paths) text += path.string() + "\n";
        defaults->set("buildAddedProjects", text);
    }

    // A shown pane, once it has found its projects.
    std::unique_ptr<BuildPane> shownPane() {
        auto pane = std::make_unique<BuildPane>(model);
        pane->resize(360, 700);
        pane->show();
        EXPECT_TRUE(runEventsUntil([&] { return !pane->loading(); }));
        return pane;
    }
};

}  // namespace tolvane::testing
