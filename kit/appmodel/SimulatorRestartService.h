#pragma once
// Restarting a simulator, with its own kind of start (slim or full) or with
// the kind it has. A simulator's own kind is recorded only when it differs
// from the slim-simulators setting, so that one set back to the setting
// follows the setting again. Owns nothing but the way there: the choices
// live in the settings, the shutdown and the start in the lifecycle.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class DeviceRegistry;

class SimulatorRestartService {
public:
    // What the service needs from the rest of the app.
    struct Needs {
        // Says whether the simulator runs.
        std::shared_ptr<DeviceRegistry> registry;
        // Told the name of a feature the user starts ("shut_down_simulator").
        std::function<void(const std::string&)> featureUsed;
        // Whether simulators start slim unless they choose otherwise.
        std::function<bool()> slimByDefault;
        // The simulators' own kinds of start, and storing them.
        std::function<std::map<std::string, bool>()> startsSlim;
        std::function<void(std::map<std::string, bool>)> setStartsSlim;
        // Shuts the simulator down, its session first; blocks and throws
        // what the simulator command reports.
        std::function<void(const std::string&)> shutDown;
        // Starts the simulator for the user (it is selected) slim, full or
        // (none) as it starts by itself; blocks until its list is read
        // again after the boot command, and throws its failure.
        std::function<void(const std::string&, std::optional<bool>)> start;
    };

    explicit SimulatorRestartService(Needs needs);
    SimulatorRestartService(const SimulatorRestartService&) = delete;
    SimulatorRestartService& operator=(const SimulatorRestartService&) = delete;

    // Records the simulator's own kind of start (no entry when it equals the
    // slimSimulators setting) and starts it that way, shutting it down first
    // when it runs. Blocks: call it off the main thread. Throws the failure
    // of the shutdown or the start.
    void restart(const std::string& udid, bool slim);
    // Shuts the simulator down and starts it again with its own kind of
    // start. Blocks: call it off the main thread.
    void restart(const std::string& udid);

private:
    Needs needs_;
};

}  // namespace tolvane
