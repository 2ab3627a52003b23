// Start-up and the quit sequence: the services, timers and observers start
// once, in a fixed order; quitting stops them all and waits until every
// session has let its device go.
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "appmodel/AppModel.h"
#include "appmodel/AppAgentHost.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/WindowNotifications.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ScreenMediaService.h"
#include "approvals/HandoffCenter.h"
#include "build/BuildRunner.h"
#include "engine/CleanStatusBar.h"
#include "engine/DeviceEngine.h"
#include "engine/TextRecognizer.h"
#include "media/RGBAImage.h"
#include "media/ScreenRecorder.h"
#include "logging/Log.h"
#include "foundation/MainQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "nativeengine/NativeEngine.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLaunchdStore.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SimulatorSlimmer.h"
#include "updates/Updater.h"

namespace tolvane {

namespace {

constexpr double startupReleaseSeconds = 6;
constexpr std::chrono::seconds startupTickInterval{2};
constexpr std::chrono::seconds startupWatchdogInterval{10};

// One stop that a service reports finished through a callback, awaited later.
struct StartupStop {
    std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
    std::shared_future<void> finished = promise->get_future().share();
    std::shared_ptr<std::once_flag> once = std::make_shared<std::once_flag>();

    std::function<void()> done() const {
        auto p = promise;
        auto o = once;
        return [p, o] { std::call_once(*o, [&] { p->set_value(); }); };
    }
};

}  // namespace


void AppModel::installLifecycleDefaults() {
    statusBarFactory = [](const DeviceEngine& engine) {
        return CleanStatusBar::live(engine, StatusBarValues::clean());
    };
    // The model's own servers and recordings answer the quit sequence.
    quitMCPServer = [this](std::function<void()> done) { mcp_->stopMCPServer(std::move(done)); };
    quitLiveStreamServer = [this](std::function<void()> done) {
        media_->awaitLiveStreamStop(std::move(done));
    };
    quitRecordings = [this](std::function<void()> done) { media_->finishAllRecordings(std::move(done)); };
    routeFrames = [this](const std::string& udid) { return media_->routeFrames(udid); };
    mediaRunning = [this](const std::string& udid) { return media_->hasMedia(udid); };
    endDeviceMedia = [this](const std::string& udid) { media_->endDeviceMedia(udid); };
    // No window of the app shows a mirror on this platform yet.
    mirrorShownOnScreen = [] { return false; };
    windowOnScreen = [](const std::string&) { return false; };
    recognizePromptLines = [](const std::string& udid, std::shared_ptr<const RGBAImage> picture, const Size& size) {
        std::vector<std::string> lines;
        for (const auto& element : TextRecognizer::ofDevice(udid).elements(std::move(picture), size, true, {}))
            lines.push_back(element.label);
        return lines;
    };
}

void AppModel::start() {
    if (started_) return;
    started_ = true;
    auto& life = lifecycle();

    registry_->start();

    if (!simulators)
        simulators = std::make_shared<SimctlLifecycle>(std::make_shared<SimulatorSlimmer>(
            SimulatorLaunchdStore(SimulatorLaunchdStore::defaultRoot()), SimulatorSlimmer::defaultRecords(),
            SimulatorSlimCatalog::simslim()));
    simulators->restoreInterruptedStarts();
    makeAndroidServices();
    // A recording a killed run left half-written becomes its movie, or goes
    // when it holds no picture; off the main thread, as it may take a while.
    Task<>::detached([] { ScreenRecorder::recoverUnfinished(paths::recordings()); }, "tolvane.recordings.recover");

    handoff_->setUp();
    // The user opened a hand-off's notification: no window to bring up in a
    // headless run; otherwise the device becomes the selected one.
    std::weak_ptr<int> alive = life.alive;
    handoff_->show = [this, alive](const HandoffRequest& request) {
        if (alive.expired() || isHeadless) return;
        if (!detachedUDIDs.count(request.deviceUDID)) select(request.deviceUDID);
    };

    mcp_->updateMCPServer();
    media_->updateLiveStreamServer();

    observeDevices();
    reconcileDevices();

    life.promptTimer = std::make_unique<AppModelTimer>(clock_, startupTickInterval, alive, [this] { tick(); });
    // The app's and its windows' changes that may bring a mirror back on
    // screen, heard for the life of the process; delivered on the main queue.
    auto onMainWhileAlive = [this, alive](std::function<void(AppModel&)> work) {
        return [this, alive, work](const Notification&) {
            MainQueue::post([this, alive, work] {
                if (!alive.expired()) work(*this);
            });
        };
    };
    auto idleCheck = [](AppModel& model) { model.checkIdle(model.clock_->now()); };
    auto& center = NotificationCenter::defaultCenter();
    life.appObservers.push_back(
        center.addObserver(std::string(Updater::becameActiveNotification), onMainWhileAlive(idleCheck)));
    life.appObservers.push_back(
        center.addObserver(std::string(windowOcclusionChangedNotification), onMainWhileAlive(idleCheck)));
    life.appObservers.push_back(
        center.addObserver(std::string(windowDeminiaturizedNotification), onMainWhileAlive(idleCheck)));
    life.appObservers.push_back(center.addObserver(
        std::string(Updater::becameActiveNotification),
        onMainWhileAlive([](AppModel& model) { model.refreshSlowAnimations(); })));

    life.watchdog = std::make_unique<AppModelTimer>(clock_, startupWatchdogInterval, alive, [this] { watchdogTick(); });

    // Heard on the monitor's queue; the sessions are the main thread's.
    try {
        life.networkMonitor = std::make_unique<NetworkChangeMonitor>([this, alive] {
            MainQueue::post([this, alive] {
                if (!alive.expired()) noteNetworkChange();
            });
        });
    } catch (const std::exception& error) {
        Log::info(std::string("Network changes can't be watched: ") + error.what());
    }

    // Expired project build folders go, in the background.
    buildRunner_->pruneCache();
}

void AppModel::refreshSlowAnimations() {
    // A session whose engine can't slow its animations reads nothing.
    for (const auto& [udid, session] : sessions_) {
        std::weak_ptr<DeviceSession> weak = session;
        MainQueue::post([weak] {
            if (auto held = weak.lock()) held->readSlowAnimations(true);
        });
    }
}

void AppModel::noteNetworkChange() {
    for (const auto& [udid, session] : sessions_)
        if (auto native = std::dynamic_pointer_cast<NativeEngine>(session->engine)) native->networkChanged();
}

void AppModel::shutDown(std::function<void()> finished) {
    shuttingDown_ = true;
    if (agentHost_) agentHost_->markShuttingDown();
    auto& life = lifecycle();
    life.promptTimer.reset();
    life.watchdog.reset();
    life.networkMonitor.reset();

    registry_->stop();

    StartupStop mcpStop, liveStreamStop, recordingsStop;
    if (quitMCPServer)
        quitMCPServer(mcpStop.done());
    else
        mcp_->stopMCPServer(mcpStop.done());
    if (quitLiveStreamServer)
        quitLiveStreamServer(liveStreamStop.done());
    else
        liveStreamStop.done()();

    buildRunner_->cancel();

    std::vector<std::string> udids;
    for (const auto& entry : sessions_) udids.push_back(entry.first);
    for (const auto& udid : udids) stopSession(udid, false);

    // Recordings of devices without a session are finished too.
    if (quitRecordings)
        quitRecordings(recordingsStop.done());
    else
        recordingsStop.done()();

    std::vector<std::shared_future<void>> restorations;
    for (const auto& entry : life.statusBarRestorations) restorations.push_back(entry.second);
    life.statusBarRestorations.clear();
    std::vector<std::shared_ptr<DeviceEngine>> engines;
    for (const auto& entry : life.stoppedEngines) engines.push_back(entry.second);

    auto finish = std::make_shared<std::function<void()>>(std::move(finished));
    Task<>::detached(
        [recordings = recordingsStop.finished, mcp = mcpStop.finished, liveStream = liveStreamStop.finished,
         restorations, engines, finish] {
            recordings.wait();
            mcp.wait();
            liveStream.wait();
            for (const auto& restoration : restorations) restoration.wait();
            // Every engine gets its own few seconds, all at once.
            std::vector<Task<>> releases;
            for (const auto& engine : engines)
                releases.push_back(Task<>::detached([engine] { engine->released(startupReleaseSeconds); },
                                                    "tolvane.quit-release"));
            for (const auto& release : releases) release.wait();
            MainQueue::post([finish] {
                if (*finish) (*finish)();
            });
        },
        "tolvane.quit");
}

}  // namespace tolvane
