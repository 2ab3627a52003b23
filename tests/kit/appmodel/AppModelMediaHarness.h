#pragma once
// A model with mirrored devices whose surfaces the test feeds, for the
// recording and live-stream tests: a session is put in place directly,
// and the model is marked started or quitting without its services.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScriptedEngine.h"
#include "PictureOnlySurface.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/ScreenMediaService.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "media/ScreenRecorder.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

struct AppModelMediaTestAccess {
    // Told as the model tells every change of its sessions: the agents' host
    // keeps its copy of them by it.
    static void addSession(AppModel& model, std::shared_ptr<DeviceSession> session) {
        model.sessions_[session->udid] = std::move(session);
        model.sessionsChanged.emit();
    }
    static void removeSession(AppModel& model, const std::string& udid) {
        model.sessions_.erase(udid);
        model.sessionsChanged.emit();
    }
    static void setStarted(AppModel& model, bool started) { model.started_ = started; }
    static void setShuttingDown(AppModel& model, bool quitting) { model.shuttingDown_ = quitting; }
    static bool finishing(const AppModel& model, const std::string& udid) {
        return model.media_->finishingRecordings_.count(udid) > 0;
    }
};

namespace testing {

// A surface whose frames come from the test (or from the engine's refresh);
// its picture size is that of the last image shown.
class MediaTestSurface : public PictureOnlySurface {
public:
    void show(const MirrorFrame& frame) {
        if (const auto* image = std::get_if<std::shared_ptr<const RGBAImage>>(&frame.picture)) {
            std::lock_guard guard(mutex_);
            size_ = Size{double((*image)->width), double((*image)->height)};
            shown_ = *image;
        }
        sendFrame(frame);
    }
    Size frameSize() const override {
        std::lock_guard guard(mutex_);
        return size_;
    }
    // The last image shown; none before the first.
    std::shared_ptr<const RGBAImage> snapshot() override {
        std::lock_guard guard(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    Size size_{0, 0};
    std::shared_ptr<const RGBAImage> shown_;
};

using FrameSinkList = std::vector<std::shared_ptr<FrameSink>>;

inline MirrorFrame mediaTestFrame(int width = 120, int height = 80, std::uint8_t shade = 90) {
    auto image = std::make_shared<RGBAImage>();
    image->width = width;
    image->height = height;
    image->pixels.assign(static_cast<std::size_t>(width) * height * 4, shade);
    return MirrorFrame{std::shared_ptr<const RGBAImage>(image)};
}

// An engine with a feedable surface; a refresh shows a picture when asked to.
class MediaTestEngine : public ScriptedEngine {
public:
    explicit MediaTestEngine(DeviceRecord record) : ScriptedEngine(std::move(record)) {}
    std::shared_ptr<MediaTestSurface> feed = std::make_shared<MediaTestSurface>();
    std::atomic<int> refreshes{0};
    std::atomic<bool> refreshShowsPicture{false};

    std::shared_ptr<MirrorSurface> surface() const override { return feed; }
    // The mirror runs and takes input, as the session hears on its main queue.
    void goLive() {
        if (auto told = onStatusChange()) told(EngineStatus(EngineStatus::Phase::streaming, "Live", true, "", ""));
    }
    void refreshPicture() override {
        ++refreshes;
        if (refreshShowsPicture) feed->show(mediaTestFrame());
    }
};

struct AppModelMediaHarness {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<HandoffCenter> handoff = std::make_shared<HandoffCenter>();
    std::filesystem::path movies = dir / "Movies";
    std::unique_ptr<AppModel> model;

    AppModelMediaHarness() { MainQueue::drain(); }
    ~AppModelMediaHarness() {
        model.reset();
        MainQueue::drain();
        HandoffCenter::install(nullptr);
    }

    AppModel& makeModel() {
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = handoff;
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-media-test"});
        model = std::make_unique<AppModel>(false, std::move(services));
        const auto folder = movies;
        model->media().recordingURL = [folder](const DeviceRecord& device, RecordingFormat format) {
            return ScreenRecorder::defaultURL(device.name, format, std::chrono::system_clock::now(), folder);
        };
        return *model;
    }

    // The registry lists a booted simulator with this UDID and name.
    DeviceRecord listBooted(const std::string& udid, const std::string& name) {
        SimulatorInfo info;
        info.udid = DeviceIdentifier(udid);
        info.name = name;
        info.state = SimulatorState::booted;
        info.deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
        info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
        info.osVersion = "27.0";
        info.productFamily = "iPhone";
        SimulatorList list;
        list.simulators.push_back(info);
        model->registry()->applySimulatorList(list);
        MainQueue::runUntil([&] { return model->registry()->device(udid).has_value(); });
        return *model->registry()->device(udid);
    }

    std::shared_ptr<MediaTestEngine> mirror(const std::string& udid, const std::string& name) {
        auto engine = std::make_shared<MediaTestEngine>(DeviceRecord(udid, name));
        AppModelMediaTestAccess::addSession(*model, DeviceSession::make(DeviceRecord(udid, name), engine));
        return engine;
    }
};

}  // namespace testing
}  // namespace tolvane
