#pragma once
// An agent host over the simulators the stand-in xcrun keeps in a folder:
// a real device registry watching them through the simulator source, and a
// simulator engine for each booted one, started the first time a tool
// needs it. Simulators start, shut down and are created and deleted
// through the stand-in's simctl, and a named simulator that is shut down
// starts when a tool resolves it. Stopping a device's mirror ends its
// engine, and tools are refused the device until its mirror starts again.
// The program and tests that serve tools over real virtual devices stand on
// it until the app's own host exists.
//
// It keeps the app's settings in memory, reads its build projects from
// "build-projects.json" in the stand-in's folder (a list of {kind, path,
// name, lastOpened: seconds since 1970}), and writes its diagnostics, a text
// of the versions and settings, where it is asked to. The MCP address and
// the numbers of requests waiting for the user are what the program serving
// it sets.
//
// The caller points TOLVANE_SIM_HOME (and TOLVANE_XCRUN) at the stand-in
// before making it. The host runs the program's main loop on a thread of its
// own for its lifetime (the registry keeps its state there), so the process
// must have no other.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "android/AndroidDeviceFiles.h"
#include "androidengine/AndroidEngine.h"
#include "approvals/AgentAppInfo.h"
#include "approvals/AgentAppSettings.h"
#include "build/BuildProject.h"
#include "build/BuildRunner.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "devicetools/SelectionTools.h"
#include "foundation/MainQueue.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "media/ScreenRecorder.h"
#include "platform/BuildInfo.h"
#include "registry/DeviceRegistry.h"
#include "simulator/Simctl.h"
#include "simulator/SimctlSimulatorSource.h"
#include "simulatorengine/SimulatorEngine.h"
#include "TestSupport.h"
#include "toolbase/AgentHost.h"
#include "tools/AppTools.h"

namespace tolvane::testing {

class SimHomeAgentHost : public AgentHost {
public:
    SimHomeAgentHost() : mainLoop_([] { MainQueue::run(); }) {
        // Android devices come from the adb server the test names: a test
        // never asks (or starts) the machine's own one on 5037.
        auto sources = DeviceRegistry::Sources::simulatorsAndAndroid(UserDefaults::inMemory());
        sources.defaults = nullptr;
        if (!std::getenv("ANDROID_ADB_SERVER_PORT")) sources.androidSource = nullptr;
        registry_ = DeviceRegistry::create(std::move(sources));
        MainQueue::sync([&] { registry_->start(); });
        registry_->waitUntilListed(30);
    }
    ~SimHomeAgentHost() override {
        std::map<std::string, std::shared_ptr<DeviceEngine>> engines;
        {
            std::lock_guard guard(mutex_);
            engines.swap(engines_);
        }
        finishRecordings();
        for (auto& [udid, engine] : engines) engine->stop();
        // As the app does at quit: what an engine puts back on its device
        // after its stop (an Android phone's rotation, say) ends before the
        // settings it writes to go away with the process.
        for (auto& [udid, engine] : engines) engine->released(15);
        MainQueue::sync([&] { registry_->stop(); });
        registry_.reset();
        MainQueue::stop();
        mainLoop_.join();
    }

    DeviceRegistry& registry() { return *registry_; }

    // The engine of a simulator booted before, once the registry lists it
    // running (within 20 s); none when it isn't listed by then.
    std::shared_ptr<DeviceEngine> engineOnceListed(const std::string& udid) {
        const bool listed = waitUntil([&] {
            const auto found = registry_->device(udid);
            return found && found->isRunning();
        }, std::chrono::seconds(20));
        return listed ? runningEngine(udid) : nullptr;
    }

    std::vector<DeviceRecord> devices() override { return registry_->devices(); }
    std::optional<std::string> selectedUDID() override {
        std::lock_guard guard(mutex_);
        return selected_;
    }
    void select(const std::optional<std::string>& udid) override {
        std::lock_guard guard(mutex_);
        selected_ = udid;
    }

    // None given: the selected device, else the first running simulator. A
    // device whose mirroring is stopped is refused, as the app refuses it.
    DeviceRecord resolveDevice(const std::optional<std::string>& nameOrUDID) override {
        auto record = resolveListed(nameOrUDID);
        if (isMirroringStopped(record)) throw TolvaneError(TolvaneTools::mirroringStopped(record.name));
        return record;
    }

    bool isMirroringStopped(const DeviceRecord& device) override {
        std::lock_guard guard(mutex_);
        return stopped_.contains(device.udid.text());
    }
    // Ends the device's engine; a later start makes a new one.
    std::vector<std::string> stopMirroring(const DeviceRecord& device) override {
        {
            std::lock_guard guard(mutex_);
            stopped_.insert(device.udid.text());
        }
        endEngine(device.udid.text());
        return {};
    }
    // The next tool that needs the device starts a new engine.
    void reconnect(const DeviceRecord& device) override { endEngine(device.udid.text()); }
    void startMirroring(const DeviceRecord& device) override {
        std::lock_guard guard(mutex_);
        stopped_.erase(device.udid.text());
    }

    // As the app does: the running engine tells.
    std::optional<bool> isLocked(const DeviceRecord& device) override {
        const auto engine = runningEngine(device.udid.text());
        return engine ? engine->isLocked() : std::nullopt;
    }

    // The booted simulator's or online Android device's engine, started on
    // first use; a new one after the last failed or stopped.
    std::shared_ptr<DeviceEngine> runningEngine(const std::string& udid) override {
        const auto record = registry_->device(udid);
        // A booted simulator, or an Android device adb lists online.
        if (!record || !(record->isSimulator() ? record->isRunning() : record->isAndroid() && record->isConnected()))
            return nullptr;
        std::lock_guard start(starting_);
        std::shared_ptr<DeviceEngine> engine;
        {
            std::lock_guard guard(mutex_);
            auto found = engines_.find(udid);
            if (found != engines_.end()) {
                const auto phase = found->second->status().phase;
                if (phase != EngineStatus::Phase::failed && phase != EngineStatus::Phase::stopped)
                    return found->second;
                engines_.erase(found);
            }
        }
        if (record->isAndroid())
            engine = AndroidEngine::make(*record);
        else
            engine = SimulatorEngine::make(*record);
        engine->start();
        // As the app's host does, hand the engine out once its mirror shows
        // a picture (a simulator that has just booted takes a moment).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                engine->screenSize();
                break;
            } catch (const TolvaneError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        std::lock_guard guard(mutex_);
        engines_[udid] = engine;
        return engine;
    }

    BuildRunner& buildRunner() override { return runner_; }
    DeviceFiles& deviceFiles() override { return files_; }
    void markAgentAction(const DeviceRecord&) override {}
    std::optional<DeviceIssue> issue(const DeviceRecord&) override { return std::nullopt; }
    // Into ~/Videos/Tolvane, as the app's default setting records: the
    // recorder is a frame sink of the engine's surface until it stops.
    std::optional<std::filesystem::path> startRecording(const std::string& udid) override {
        const auto engine = runningEngine(udid);
        const auto surface = engine ? engine->surface() : nullptr;
        if (!surface) return std::nullopt;
        const auto file = ScreenRecorder::defaultURL(engine->device().name, RecordingFormat::mp4,
                                                     std::chrono::system_clock::now(),
                                                     paths::movies() / "Tolvane");
        {
            std::lock_guard guard(mutex_);
            if (recordings_.count(udid)) return std::nullopt;
            auto recorder = std::make_shared<ScreenRecorder>(file, RecordingFormat::mp4);
            recordings_[udid] = Recording{surface, recorder};
            surface->addFrameSink(recorder);
        }
        engine->refreshPicture();
        return file;
    }
    std::optional<SavedRecording> stopRecording(const std::string& udid) override {
        Recording recording;
        {
            std::lock_guard guard(mutex_);
            const auto found = recordings_.find(udid);
            if (found == recordings_.end()) return std::nullopt;
            recording = std::move(found->second);
            recordings_.erase(found);
        }
        recording.surface->removeFrameSink(recording.recorder);
        return SavedRecording{recording.recorder->finish(), {}};
    }
    SimulatorList simulatorList() override { return registry_->simulatorList(); }
    // Returns once the registry lists the simulator as booted.
    std::vector<std::string> bootSimulator(const std::string& udid, bool) override {
        Simctl::boot(udid);
        registry_->reloadSimulators();
        return {};
    }
    std::string createSimulator(const SimulatorDeviceType& type, const std::optional<SimulatorRuntime>& runtime,
                                const std::optional<std::string>& name, bool, bool) override {
        auto udid = Simctl::create(name.value_or(type.name), type.identifier, runtime ? runtime->identifier : "");
        {
            std::lock_guard guard(mutex_);
            agentMade_.insert(udid);
        }
        registry_->reloadSimulators();
        return udid;
    }
    // Ends the simulator's engine first, as the app ends its session; returns
    // once the registry has read the simulators again.
    std::vector<std::string> shutDownSimulator(const std::string& udid) override {
        endEngine(udid);
        Simctl::shutdown(udid);
        registry_->reloadSimulators();
        return {};
    }
    // Only the simulators this host created count as the agents' own.
    bool isAgentSimulator(const std::string& udid) override {
        std::lock_guard guard(mutex_);
        return agentMade_.contains(udid);
    }
    // simctl deletes only a simulator that is shut down.
    void deleteSimulator(const std::string& udid) override {
        endEngine(udid);
        Simctl::shutdown(udid);
        Simctl::deleteSimulator(udid);
        registry_->reloadSimulators();
    }

    // What get_app_info reports of the program serving the host.
    std::optional<std::string> mcpURL;
    std::function<int()> waitingApprovals;
    std::function<int()> waitingRequests;

    AgentAppInfo appInfo() override {
        AgentAppInfo info = AgentHost::appInfo();
        const auto build = BuildInfo::current();
        if (!build.version.empty()) info.version = build.version;
        info.build = build.buildNumber;
        info.mcpURL = mcpURL;
        {
            std::lock_guard guard(mutex_);
            for (const auto& [udid, engine] : engines_) info.mirrored.push_back(engine->device().name);
        }
        std::sort(info.mirrored.begin(), info.mirrored.end());
        if (waitingApprovals) info.waitingApprovals = waitingApprovals();
        if (waitingRequests) info.waitingRequests = waitingRequests();
        return info;
    }
    AgentAppSettings appSettings() override {
        std::lock_guard guard(mutex_);
        return settings_;
    }
    void changeAppSettings(const AgentAppSettings::Change& change) override {
        std::lock_guard guard(mutex_);
        settings_.apply(change);
    }
    std::vector<BuildProject> buildProjects() override {
        const char* home = std::getenv("TOLVANE_SIM_HOME");
        std::ifstream file(std::filesystem::path(home ? home : ".") / "build-projects.json");
        if (!file) return {};
        std::vector<BuildProject> projects;
        for (const auto& entry : nlohmann::json::parse(file)) {
            BuildProject project;
            project.kind = entry.value("kind", "") == "android" ? BuildProject::Kind::android : BuildProject::Kind::xcode;
            project.path = entry.value("path", "");
            project.name = entry.value("name", "");
            if (entry.contains("lastOpened"))
                project.lastOpened = Clock::WallTime(std::chrono::seconds(entry["lastOpened"].get<std::int64_t>()));
            projects.push_back(std::move(project));
        }
        return projects;
    }
    bool canExportDiagnostics() override { return true; }
    void exportDiagnostics(const std::filesystem::path& destination) override {
        const auto build = BuildInfo::current();
        const auto text = "Tolvane " + build.version + " (" + build.buildNumber + ")\n" + build.osVersion + "\n" +
                          TolvaneTools::settingsText(appSettings()) + "\n";
        try {
            writeOwnerOnlyFile(destination, text);
        } catch (const std::system_error& error) {
            throw TolvaneError("Couldn't write the diagnostics to " + destination.string() + ": " + error.what());
        }
    }

private:
    void endEngine(const std::string& udid) {
        std::shared_ptr<DeviceEngine> engine;
        {
            std::lock_guard guard(mutex_);
            auto found = engines_.find(udid);
            if (found == engines_.end()) return;
            engine = std::move(found->second);
            engines_.erase(found);
        }
        engine->stop();
    }

    DeviceRecord resolveListed(const std::optional<std::string>& nameOrUDID) {
        const auto records = devices();
        if (nameOrUDID) {
            const auto found = DeviceName::device(*nameOrUDID, records);
            if (found && (!found->isSimulator() || found->isRunning())) return *found;
            // A simulator that isn't running starts first, listed or not (a
            // new one is listed once it has booted).
            const auto udid = found ? found->udid.text() : *nameOrUDID;
            const auto simulators = registry_->simulatorList().simulators;
            if (found ||
                std::any_of(simulators.begin(), simulators.end(),
                            [&](const SimulatorInfo& simulator) { return simulator.udid.text() == udid; })) {
                bootSimulator(udid, false);
                if (auto started = registry_->device(udid)) return *started;
            }
            throw TolvaneError("No device named " + *nameOrUDID + ".", ToolErrorCode::deviceNotFound, false);
        }
        const auto chosen = selectedUDID();
        for (const auto& record : records)
            if (chosen && record.udid.text() == *chosen) return record;
        for (const auto& record : records)
            if (record.isSimulator() && record.isRunning()) return record;
        throw TolvaneError("No device is connected.", ToolErrorCode::deviceNotFound, false);
    }

    std::thread mainLoop_;
    std::shared_ptr<DeviceRegistry> registry_;
    std::mutex mutex_;
    std::mutex starting_;  // one engine start at a time
    std::optional<std::string> selected_;
    std::set<std::string> stopped_;  // UDIDs whose mirroring is stopped
    std::map<std::string, std::shared_ptr<DeviceEngine>> engines_;
    std::set<std::string> agentMade_;
    AgentAppSettings settings_;
    BuildRunner runner_;
    AndroidDeviceFiles files_;
    struct Recording {
        std::shared_ptr<MirrorSurface> surface;
        std::shared_ptr<ScreenRecorder> recorder;
    };
    std::map<std::string, Recording> recordings_;

    // Finishes what still records, failures ignored, before the engines stop.
    void finishRecordings() {
        std::map<std::string, Recording> left;
        {
            std::lock_guard guard(mutex_);
            left.swap(recordings_);
        }
        for (auto& [udid, recording] : left) recording.surface->removeFrameSink(recording.recorder);
    }
};

}  // namespace tolvane::testing
