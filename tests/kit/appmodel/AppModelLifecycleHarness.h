#pragma once
// What the app model's lifecycle tests stand on: a model over a registry
// with no sources, whose engines come from a factory that keeps each one,
// engines whose release of the device the test controls, simulator
// operations that note what was asked, and quiet notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "LoggedErrors.h"
#include "PictureOnlySurface.h"
#include "ScriptedEngine.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "media/RGBAImage.h"
#include "platform/UserNotifications.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"
#include "Deadlines.h"

namespace tolvane::testing {

// An engine whose release of the device the test controls: with `holds`
// set, released() returns only once the test lets go.
class LifecycleFakeEngine : public ScriptedEngine {
public:
    explicit LifecycleFakeEngine(DeviceRecord record, bool holds) : ScriptedEngine(std::move(record)), holds_(holds) {}

    void start() override {
        ++starts;
        if (startsAs) report(*startsAs);
    }
    std::shared_ptr<MirrorSurface> surface() const override { return pictures; }
    EngineStatus status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    // A new status, told to the session as an engine tells it.
    void report(const EngineStatus& status) {
        {
            std::lock_guard lock(mutex_);
            status_ = status;
        }
        if (auto told = onStatusChange()) told(status);
    }
    // Where the engine's pictures come from; none unless the test sets it.
    std::shared_ptr<MirrorSurface> pictures;
    // What the engine reports as soon as it starts; nothing when unset.
    std::optional<EngineStatus> startsAs;
    void stop() override { ++stops; }
    std::optional<bool> isLocked() override {
        ++lockReads;
        std::lock_guard lock(mutex_);
        return lockedNow;
    }
    std::optional<double> lastInputTime() const override {
        std::lock_guard lock(mutex_);
        return lastInput;
    }
    void setLock(std::optional<bool> locked, std::optional<double> input) {
        std::lock_guard lock(mutex_);
        lockedNow = locked;
        lastInput = input;
    }
    std::atomic<int> lockReads{0};
    bool released(double) override {
        std::unique_lock lock(mutex_);
        ++releaseWaits;
        changed_.notify_all();
        waitOn(changed_, lock, [&] { return !holds_; });
        return true;
    }
    void letGo() {
        std::lock_guard lock(mutex_);
        holds_ = false;
        changed_.notify_all();
    }
    bool waitForReleaseWait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return releaseWaits > 0; });
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holds_;
    EngineStatus status_ = EngineStatus::idle();
    int releaseWaits = 0;
    std::optional<bool> lockedNow;
    std::optional<double> lastInput;
};

// Simulator operations that only note what was asked of them.
class LifecycleFakeSimulators : public SimulatorLifecycle {
public:
    bool boot(const std::string&) override { return true; }
    void waitUntilBooted(const std::string&, double) override {}
    void shutdown(const std::string& udid) override {
        std::lock_guard lock(mutex);
        shutDown.push_back(udid);
        if (failShutdown) throw std::runtime_error("simctl failed");
    }
    std::string create(const std::string&, const std::string&, const std::string&) override { return {}; }
    void deleteSimulator(const std::string&) override {}
    bool prepareStart(const std::string&, bool, const std::set<std::string>&) override { return false; }
    void finishStart(const std::string&, bool) override {}
    void restoreInterruptedStarts() override {
        if (onRestore) onRestore();
    }
    std::set<std::string> disabledServices(const std::string&) override { return {}; }

    std::vector<std::string> shutDownCalls() {
        std::lock_guard lock(mutex);
        return shutDown;
    }

    std::function<void()> onRestore;
    bool failShutdown = false;
    std::mutex mutex;
    std::vector<std::string> shutDown;
};

// Notifications that go nowhere; setUp() registering its categories shows
// that the hand-off centre was set up.
class LifecycleQuietNotifications : public UserNotifications {
public:
    void setResponseHandler(ResponseHandler) override {}
    void setCategories(std::vector<NotificationCategory>) override {
        if (onCategories) onCategories();
    }
    void requestAuthorization(AuthorizationHandler handler) override { handler(true, ""); }
    void add(UserNotification) override {}
    void removeDelivered(const std::vector<std::string>&) override {}
    std::function<void()> onCategories;
};

inline SimulatorInfo lifecycleSimulatorInfo(const std::string& udid, const std::string& name,
                                            SimulatorState state = SimulatorState::booted, bool watch = false) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(udid);
    info.name = name;
    info.state = state;
    info.deviceTypeIdentifier = watch ? "com.apple.CoreSimulator.SimDeviceType.Apple-Watch-Series-11-46mm"
                                      : "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
    info.runtimeIdentifier =
        watch ? "com.apple.CoreSimulator.SimRuntime.watchOS-27-0" : "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.osVersion = "27.0";
    info.modelIdentifier = watch ? "Watch7,1" : "iPhone17,1";
    info.productFamily = watch ? "Apple Watch" : "iPhone";
    info.lastUsedAt = Clock::WallTime(std::chrono::seconds(1'600'000'000));
    return info;
}

inline DeviceRecord lifecycleSimulator(const std::string& udid, const std::string& name,
                                       SimulatorState state = SimulatorState::booted) {
    return DeviceRecord(lifecycleSimulatorInfo(udid, name, state));
}

inline DeviceRecord lifecyclePhone(const std::string& udid, const std::string& name, std::optional<std::int64_t> usb = 5) {
    return readyUSBPhone(udid, name, usb);
}

inline bool lifecycleLogged(const LoggedLines& log, const std::string& text) {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

struct AppModelLifecycleFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    // The build cache a started model prunes.
    ScopedEnv builds{"TOLVANE_BUILDS_DIR", (dir / "builds").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<LifecycleQuietNotifications> notifications = std::make_shared<LifecycleQuietNotifications>();
    std::shared_ptr<HandoffCenter> handoff = std::make_shared<HandoffCenter>(notifications);
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<LifecycleFakeSimulators> simulators = std::make_shared<LifecycleFakeSimulators>();
    std::unique_ptr<AppModel> model;
    // Every engine made, by UDID, in order.
    std::map<std::string, std::vector<std::shared_ptr<LifecycleFakeEngine>>> engines;
    bool enginesHold = false;
    std::optional<EngineStatus> enginesStartAs;

    void SetUp() override {
        MainQueue::resetForTesting();
        handoff = std::make_shared<HandoffCenter>(notifications);
        engines.clear();
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        // The fixture's devices are its own: none is on this machine's
        // usbmuxd, whose probe would otherwise answer for them.
        sources.runProbe = [](const std::string&) { return DeviceProbe(); };
        adjustSources(sources);
        registry = DeviceRegistry::create(std::move(sources));
        AppModel::Services services;
        services.defaults = defaults;
        services.clock = clock;
        services.handoff = handoff;
        services.registry = registry;
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-test"});
        model = std::make_unique<AppModel>(false, std::move(services));
        model->simulators = simulators;
        model->engineFactory = [this](const DeviceRecord& device) {
            auto engine = std::make_shared<LifecycleFakeEngine>(device, enginesHold);
            engine->startsAs = enginesStartAs;
            engines[device.udid.text()].push_back(engine);
            return engine;
        };
        model->statusBarFactory = [](const DeviceEngine&) { return nullptr; };
    }
    void TearDown() override {
        for (auto& entry : engines)
            for (auto& engine : entry.second) engine->letGo();
        model.reset();
        MainQueue::drain();
        HandoffCenter::install(nullptr);
    }

    // A fixture's own change of the registry's sources before it is made.
    virtual void adjustSources(DeviceRegistry::Sources&) {}

    std::size_t made(const std::string& udid) { return engines.count(udid) ? engines[udid].size() : 0; }
    bool hasSession(const std::string& udid) { return model->sessions().count(udid) != 0; }
};


}  // namespace tolvane::testing
