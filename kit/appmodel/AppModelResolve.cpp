// The app's host for agent tools, and resolving an agent call's device.
#include "appmodel/AppModel.h"

#include "appmodel/AppAgentHost.h"
#include "appmodel/AppModelOnMain.h"
#include "appmodel/DeviceResolution.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/IdleShutdownService.h"
#include "appmodel/ToolCallService.h"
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

// The model's state as device resolution asks for it: each question moves to
// the main thread; boots are waited for on the caller's thread.
class AppModelResolution final : public DeviceResolution::Model {
public:
    explicit AppModelResolution(AppModel& model) : model_(model) {}

    std::vector<DeviceRecord> devices() override {
        return onMain([&] { return model_.registry()->devices(); });
    }
    std::optional<DeviceRecord> device(const std::string& udid) override {
        return onMain([&] { return model_.registry()->device(udid); });
    }
    std::optional<std::string> selectedUDID() override {
        return onMain([&] { return model_.selectedUDID().get(); });
    }

    bool isRestarting(const std::string& udid) override {
        return onMain([&] { return model_.emulatorRestarts.contains(udid); });
    }
    std::optional<DeviceRecord> waitForRestart(const DeviceRecord& device) override {
        auto restart = onMain([&]() -> std::optional<Task<>> {
            if (auto found = model_.emulatorRestarts.find(device.udid); found != model_.emulatorRestarts.end())
                return found->second;
            return std::nullopt;
        });
        if (!restart) return this->device(device.udid);
        return model_.awaitSpeedRestart(device, *restart);
    }
    bool restartForSpeed(const DeviceRecord& device) override {
        return onMain([&] { return model_.restartEmulatorForSpeed(device).has_value(); });
    }

    bool isStopping(const std::string& udid) override {
        return onMain([&] { return model_.simulatorsStopping().get().contains(udid); });
    }
    bool isStarting(const std::string& udid) override {
        return onMain([&] { return model_.simulatorsStarting().get().contains(udid); });
    }
    bool isMirroringStopped(const std::string& udid) override {
        return onMain([&] { return model_.stoppedUDIDs().get().contains(udid); });
    }
    bool allowsNewerOS(const std::string& udid) override {
        return onMain([&] { return model_.allowsNewerOS(udid); });
    }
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

    void markUse(const DeviceRecord& device) override {
        MainQueue::sync([&] {
            model_.toolCalls().lastToolUse[device.udid] = model_.now();
            model_.endIdleReleaseForTool(device);
        });
    }
    bool openSession(const DeviceRecord& device) override {
        return onMain([&] { return model_.session(device) != nullptr; });
    }
    std::optional<DeviceResolution::SessionState> sessionState(const std::string& udid) override {
        return onMain([&]() -> std::optional<DeviceResolution::SessionState> {
            auto found = model_.sessions().find(udid);
            if (found == model_.sessions().end()) return std::nullopt;
            DeviceResolution::SessionState state;
            state.status = found->second->status().get();
            if (auto surface = found->second->engine->surface()) {
                const auto size = surface->frameSize();
                state.showsPicture = size.width != 0 || size.height != 0;
            }
            return state;
        });
    }

private:
    AppModel& model_;
};

}  // namespace

AgentHost& AppModel::agentHost() { return *agentHost_; }

DeviceRecord AppModel::resolveDevice(const std::optional<std::string>& nameOrUDID, bool startsShutDown) {
    AppModelResolution model(*this);
    return DeviceResolution::resolve(model, nameOrUDID, *clock_,
                                     startsShutDown ? DeviceResolution::ShutDownDevice::start
                                                    : DeviceResolution::ShutDownDevice::refuse);
}

AppModel::WallTime AppModel::now() const { return clock_->now(); }

void AppModel::endIdleReleaseForTool(const DeviceRecord& device) {
    auto released = idleReleasedUDIDs_.get();
    if (!released.erase(device.udid)) return;
    idleReleasedUDIDs_.value_.set(std::move(released));
    Log::info("[" + device.logTag() + "] mirroring again after the idle release: a tool needs it");
}

}  // namespace tolvane
