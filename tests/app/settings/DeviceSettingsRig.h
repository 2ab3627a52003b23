#pragma once
// A device for the Settings tab's tests: a simulator of the stand-in xcrun,
// booted in a state folder of the test's own, behind an engine whose
// settings, location and lists go through the framework's real simctl and
// devicectl calls, so what the tab changes is read back from the
// simulator's own state. The engine can hold its reads and changes until
// the test lets each one go (to order overlapping work), make reads fail
// or report the device not live yet, and offers slow animations in memory.
// The session sits in a real app model, streaming.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "StandInSimulators.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "engine/AnimationSlowing.h"
#include "engine/EngineStatus.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "support/ImageSurface.h"
#include "simulator/LocationCommands.h"
#include "simulator/SimulatorSettings.h"
#include "Deadlines.h"

namespace tolvane {

// Puts a session in the model's list, as the model does when it mirrors.
struct AppModelMediaTestAccess {
    static void addSession(AppModel& model, std::shared_ptr<DeviceSession> session) {
        model.sessions_[session->udid] = std::move(session);
        model.sessionsChanged.emit();
    }
    static void removeSession(AppModel& model, const std::string& udid) {
        model.sessions_.erase(udid);
        model.sessionsChanged.emit();
    }
};

}  // namespace tolvane

namespace tolvane::testing {

// Calls that wait, one ticket each, until the test lets that ticket go.
class HeldCalls {
  public:
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        holding_ = on;
        changed_.notify_all();
    }
    // Blocks while held; gives the call's ticket, counted from 1.
    int enter() {
        std::unique_lock lock(mutex_);
        const int ticket = ++started_;
        changed_.notify_all();
        waitOn(changed_, lock, [&] { return !holding_ || released_.count(ticket) > 0; });
        return ticket;
    }
    void release(int ticket) {
        std::lock_guard lock(mutex_);
        released_.insert(ticket);
        changed_.notify_all();
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int started_ = 0;
    std::set<int> released_;
};

class StandInSettingsEngine : public RecordingMirrorEngine, public AnimationSlowing {
  public:
    StandInSettingsEngine(std::shared_ptr<MirrorSurface> surface, DeviceRecord record)
        : RecordingMirrorEngine(std::move(surface), std::move(record)) {}

    EngineKind kind() const override { return engineKind; }
    std::set<DeviceSettings::Setting> supportedSettings() const override { return supported; }

    // Like a change, a read answers what the device held when it was made,
    // however late the test lets it arrive.
    DeviceSettings settings() override {
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            if (!readFailures_.empty()) {
                failure = readFailures_.front();
                readFailures_.pop_front();
            }
        }
        std::optional<DeviceSettings> read;
        if (!failure) {
            read = DeviceCtl::simulatorSettings(device().udid.text());
            std::lock_guard lock(mutex_);
            if (reported_) read = reported_(*read);
        }
        reads.enter();
        if (failure) std::rethrow_exception(failure);
        return *read;
    }
    // The device's answer is read right after the change, and handed back
    // once the test lets the call go.
    DeviceSettings apply(const DeviceSettings& change) override {
        DeviceCtl::applySimulatorSettings(change, device().udid.text());
        auto answer = DeviceCtl::simulatorSettings(device().udid.text());
        applies.enter();
        return answer;
    }
    void setLocation(double latitude, double longitude) override {
        Simctl::setLocation(device().udid.text(), latitude, longitude);
        keep(SimulatedLocation::coordinate({latitude, longitude}));
    }
    void clearLocation() override {
        Simctl::clearLocation(device().udid.text());
        keep(std::nullopt);
    }
    void startLocationRoute(const LocationRoute& route) override {
        if (refusesRoutes) throw TolvaneError("Routes need two places at least");
        Simctl::startLocationRoute(device().udid.text(), route.waypoints, route.speed());
        keep(SimulatedLocation::route(route));
    }
    void runLocationScenario(const std::string& name) override {
        Simctl::runLocationScenario(device().udid.text(), name);
        keep(SimulatedLocation::scenario(name));
    }
    std::vector<std::string> locationScenarios() override {
        return DeviceCtl::locationScenarios(device().udid.text());
    }
    std::optional<SimulatedLocation> simulatedLocation() const override {
        std::lock_guard lock(mutex_);
        return location_;
    }

    bool slowAnimations() override {
        std::lock_guard lock(mutex_);
        return slow_;
    }
    bool setSlowAnimations(bool on) override {
        std::lock_guard lock(mutex_);
        slow_ = on;
        return slow_;
    }

    // What the device reports of what it holds (a device that reports less,
    // or a route to an audio device the host no longer has).
    void reportAs(std::function<DeviceSettings(DeviceSettings)> reported) {
        std::lock_guard lock(mutex_);
        reported_ = std::move(reported);
    }
    // The next reads fail with these, in order.
    void failReads(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        readFailures_.push_back(std::move(failure));
    }

    EngineKind engineKind = EngineKind::simulator;
    std::set<DeviceSettings::Setting> supported = [] {
        const auto all = allCases<DeviceSettings::Setting>();
        return std::set<DeviceSettings::Setting>(all.begin(), all.end());
    }();
    bool refusesRoutes = false;
    HeldCalls reads;
    HeldCalls applies;

  private:
    void keep(std::optional<SimulatedLocation> location) {
        std::lock_guard lock(mutex_);
        location_ = std::move(location);
    }

    mutable std::mutex mutex_;
    std::deque<std::exception_ptr> readFailures_;
    std::function<DeviceSettings(DeviceSettings)> reported_;
    std::optional<SimulatedLocation> location_;
    bool slow_ = false;
};

inline EngineStatus settingsStatus(EngineStatus::Phase phase) {
    return EngineStatus(phase, {}, phase == EngineStatus::Phase::streaming, {}, {}, std::nullopt);
}

struct DeviceSettingsRig {
    explicit DeviceSettingsRig(const std::string& name = "Settings Phone") {
        qtApplication();
        model = windowTestModel(defaults);
        udid = sims.create(name);
        sims.boot(udid);
        record = bootedPhoneRecord(udid, name);
        model->registry()->store(record);
        engine = std::make_shared<StandInSettingsEngine>(surface, record);
        session = DeviceSession::make(record, engine);
        session->featureUsed = [this](std::string_view feature) { features.emplace_back(feature); };
    }
    ~DeviceSettingsRig() {
        engine->reads.hold(false);
        engine->applies.hold(false);
        session->stop();
        model.reset();
        runEvents();
        try {
            sims.run({"simctl", "shutdown", "all"});
        } catch (const std::exception&) {
        }
    }

    // The engine tells of a new status; true once the session holds it.
    bool report(EngineStatus::Phase phase) {
        const auto status = settingsStatus(phase);
        if (auto callback = engine->onStatusChange()) callback(status);
        return runEventsUntil([&] { return session->status().get() == status; });
    }
    // The session streams in the app model, and its device is selected.
    void mirror() {
        report(EngineStatus::Phase::streaming);
        AppModelMediaTestAccess::addSession(*model, session);
        model->select(udid);
    }

    // What the simulator itself holds now, read through the framework.
    DeviceSettings deviceSettings() const { return DeviceCtl::simulatorSettings(udid); }
    nlohmann::json deviceLocation() const {
        const auto path = sims.home() / "devices" / udid / "runtime" / "location.json";
        return std::filesystem::exists(path) ? nlohmann::json::parse(readFile(path)) : nlohmann::json();
    }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    StandInSimulators sims;
    std::shared_ptr<AppModel> model;
    std::string udid;
    DeviceRecord record;
    std::shared_ptr<tolvane::testing::ImageSurface> surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<StandInSettingsEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::vector<std::string> features;
};

}  // namespace tolvane::testing
