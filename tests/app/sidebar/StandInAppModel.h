#pragma once
// A real app model over the real registry with the sources a test gives,
// its folders in the test's and its simulators run through simctl, for the
// sidebar's tests against the stand-ins; and blocking work run off the main
// thread while Qt's loop serves the main thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Deadlines.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLaunchdStore.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SimulatorSlimmer.h"

namespace tolvane::testing {

// Runs blocking work off the main thread while Qt's loop serves what it
// asks of the main thread.
inline bool standInOffMain(const std::function<void()>& work,
                           std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::atomic<bool> done{false};
    EndingThread worker([&] {
        work();
        done = true;
    });
    const bool finished = runEventsUntil([&] { return done.load(); }, timeout);
    worker.join();
    return finished;
}

// The app's own folders in the test's, the model over the real registry
// with the given sources, its simulators run through simctl.
struct StandInAppModel {
    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    ScopedEnv launchdRoot{"TOLVANE_SIM_LAUNCHD_ROOT", (dir / "launchd").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<AppModel> model;
    std::vector<std::string> features;

    explicit StandInAppModel(DeviceRegistry::Sources sources) {
        qtApplication();
        sources.defaults = defaults;
        registry = DeviceRegistry::create(std::move(sources));
        AppModel::Services services;
        services.defaults = defaults;
        services.registry = registry;
        model = std::make_shared<AppModel>(false, std::move(services));
        model->simulators = std::make_shared<SimctlLifecycle>(
            std::make_shared<SimulatorSlimmer>(SimulatorLaunchdStore(SimulatorLaunchdStore::defaultRoot()),
                                               dir / "slim", SimulatorSlimCatalog::simslim()));
        model->statusBarFactory = [](const DeviceEngine&) { return nullptr; };
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
    }
    ~StandInAppModel() {
        bool finished = false;
        model->shutDown([&] { finished = true; });
        runEventsUntil([&] { return finished; }, std::chrono::seconds(30));
        model.reset();
        runEvents();
    }
};

}  // namespace tolvane::testing
