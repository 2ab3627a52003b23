#pragma once
// What the shell's window tests share: the windowed app's start-up over a
// real app model in a home of its own (no device sources, settings in
// memory), its scenes and hooks as the app declares them, and the devices a
// test lists in the registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppTestHome.h"
#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "shell/TolvaneApp.h"
#include "shell/WindowManager.h"

namespace tolvane::testing {

struct ShellFixture : ::testing::Test, AppTestHome {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<TolvaneApp> app;

    // Settings a test stores before the registry and the model read them.
    virtual void prepareDefaults() {}
    // The model the app runs with; a fixture may give it sources of its own.
    virtual std::shared_ptr<AppModel> makeModel() { return windowTestModel(defaults); }

    void SetUp() override {
        qtApplication();
        prepareDefaults();
        model = makeModel();
        app = std::make_unique<TolvaneApp>(TolvaneApp::Services{defaults, nullptr, model});
    }
    void TearDown() override {
        if (model && model->started()) {
            bool down = false;
            model->shutDown([&] { down = true; });
            EXPECT_TRUE(runEventsUntil([&] { return down; }));
        }
        app.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    WindowManager& windows() { return app->windows(); }

    // A real iPhone on USB, identified, paired and ready.
    static DeviceRecord readyPhone(std::string udid, std::string name = "Desk iPhone") {
        return unlockedUSBPhone(udid, name);
    }
    static DeviceRecord simulator(std::string udid, SimulatorState state, std::optional<std::string> os = "27.0") {
        SimulatorInfo info;
        info.udid = DeviceIdentifier(std::move(udid));
        info.name = "Test iPhone";
        info.state = state;
        info.osVersion = os;
        info.productFamily = "iPhone";
        info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
        return DeviceRecord(info);
    }
};

}  // namespace tolvane::testing
