// The app's host for agent tools, and resolving an agent call's device.
#include "appmodel/AppModel.h"

#include "appmodel/AppAgentHost.h"
#include "appmodel/AppModelOnMain.h"
#include "appmodel/DeviceResolution.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/IdleShutdownService.h"
#include "appmodel/ToolCallService.h"
#include "appmodel/TroubleWatchService.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "media/MirrorSurface.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"
#include "toolbase/ToolDevices.h"

namespace tolvane {

namespace {

// The model's state as device resolution asks for it: what every call reads
// comes from the registry's listing and the host's copies on the caller's
// thread; the rest moves to the main thread; boots are waited for on the
// caller's thread.
class AppModelResolution final : public DeviceResolution::Model {
public:
    AppModelResolution(AppModel& model, AppAgentHost& host) : model_(model), host_(host) {}

    std::vector<DeviceRecord> devices() override { return model_.registry()->listing()->devices; }
    std::optional<DeviceRecord> device(const std::string& udid) override {
        const auto listing = model_.registry()->listing();
        for (const auto& record : listing->devices)
            if (record.udid.text() == udid) return record;
        return std::nullopt;
    }
    std::optional<std::string> selectedUDID() override { return host_.selectedUDID(); }

    bool isRestarting(const std::string& udid) override { return host_.isEmulatorRestarting(udid); }
    std::optional<DeviceRecord> waitForRestart(const DeviceRecord& device) override {
        auto restart = onMain([&]() -> std::optional<Task<>> {
            if (auto found = model_.emulatorRestarts.find(device.udid.text());
                found != model_.emulatorRestarts.end())
                return found->second;
            return std::nullopt;
        });
        if (!restart) return this->device(device.udid.text());
        return model_.awaitSpeedRestart(device, *restart);
    }
    bool restartForSpeed(const DeviceRecord& device) override {
        return onMain([&] { return model_.restartEmulatorForSpeed(device).has_value(); });
    }

    bool isStopping(const std::string& udid) override { return host_.isSimulatorStopping(udid); }
    bool isStarting(const std::string& udid) override { return host_.isSimulatorStarting(udid); }
    bool isMirroringStopped(const std::string& udid) override { return host_.isMirroringStopped(udid); }
    bool allowsNewerOS(const std::string& udid) override { return host_.allowsNewerOS(udid); }
    std::optional<std::string> idleShutdownNote(const std::string& udid) override {
        return onMain([&] { return model_.idleShutdown().idleShutdownNote(udid); });
    }
    std::optional<std::string> adbStoppedNote() override {
        return onMain([&]() -> std::optional<std::string> {
            const auto& stopped = model_.registry()->androidList().adbStopped;
            if (!stopped) return std::nullopt;
            return TolvaneTools::agentSentence(*stopped);
        });
    }

    void startSimulator(const std::string& udid) override {
        model_.startSimulator(udid, false, true, std::nullopt, AppAgentHost::bootWaitOfCall());
    }
    void startEmulator(const std::string& udid) override { model_.startEmulator(udid, false, true); }
    void waitUntilBooted(const std::string& udid) override {
        auto lifecycle = onMain([&] { return model_.simulators; });
        lifecycle->waitUntilBooted(udid, AppAgentHost::bootWaitOfCall().value_or(SimulatorLifecycle::bootTimeout));
    }

    // Not waited for off the main thread: a session not yet open is asked
    // for next on the main thread, which takes its work in the order it
    // comes; one open already needs nothing of what the note changes.
    void markUse(const DeviceRecord& device) override { model_.toolCalls().noteUse(device); }
    bool openSession(const DeviceRecord& device) override {
        // Most calls find their device's session open: they read so from the
        // host's copies, and only a session to open takes the main thread.
        if (host_.sessionStaysOpen(device)) return true;
        return onMain([&] { return model_.session(device) != nullptr; });
    }
    std::optional<DeviceResolution::SessionState> sessionState(const std::string& udid) override {
        const auto open = host_.session(udid);
        if (!open) return std::nullopt;
        DeviceResolution::SessionState state;
        state.status = open->status;
        if (auto surface = open->engine->surface()) {
            const auto size = surface->frameSize();
            state.showsPicture = size.width != 0 || size.height != 0;
        }
        return state;
    }
    bool restartFailedSession(const DeviceRecord& device) override {
        return onMain([&] {
            const auto found = model_.sessions().find(device.udid.text());
            // A watcher that recovers the device on its own keeps it.
            if (found == model_.sessions().end() || found->second->status().get().phase != EngineStatus::Phase::failed ||
                model_.troubleWatch().watching(device.udid.text()))
                return false;
            Log::info("[" + device.logTag() + "] listed again after its mirror ended: a call starts its session anew");
            model_.restartSession(device.udid.text());
            return model_.sessions().count(device.udid.text()) != 0;
        });
    }

private:
    AppModel& model_;
    AppAgentHost& host_;
};

}  // namespace

AgentHost& AppModel::agentHost() { return *agentHost_; }

DeviceRecord AppModel::resolveDevice(const std::optional<std::string>& nameOrUDID, bool startsShutDown) {
    AppModelResolution model(*this, *agentHost_);
    return DeviceResolution::resolve(model, nameOrUDID, *clock_,
                                     startsShutDown ? DeviceResolution::ShutDownDevice::start
                                                    : DeviceResolution::ShutDownDevice::refuse);
}

AppModel::WallTime AppModel::now() const { return clock_->now(); }

void AppModel::endIdleReleaseForTool(const DeviceRecord& device) {
    auto released = idleReleasedUDIDs_.get();
    if (!released.erase(device.udid.text())) return;
    idleReleasedUDIDs_.value_.set(std::move(released));
    Log::info("[" + device.logTag() + "] mirroring again after the idle release: a tool needs it");
}

}  // namespace tolvane
