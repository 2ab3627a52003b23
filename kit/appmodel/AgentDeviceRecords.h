#pragma once
// The simulators and emulators agents created, remembered across launches
// with the time of their entry in the user defaults, so that deleting one of
// them needs nobody's approval. Lives on the main thread.
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

class Clock;
class DeviceRegistry;
class UserDefaults;

class AgentDeviceRecords {
public:
    // The user-defaults key of the simulators agents created: UDID to the
    // time of the entry.
    static constexpr const char* simulatorsKey = "agentSimulators";
    // The same for Android emulators, by AVD name.
    static constexpr const char* emulatorsKey = "agentEmulators";

    // What the records need from the rest of the app.
    struct Needs {
        // Where the records are kept.
        std::shared_ptr<UserDefaults> defaults;
        // Lists the simulators and emulators there are now.
        std::shared_ptr<DeviceRegistry> registry;
        // Whose time an entry is stamped with and aged by.
        std::shared_ptr<Clock> clock;
    };

    explicit AgentDeviceRecords(Needs needs);

    // Records the simulator with the time now (`keep`) or forgets it; then
    // every entry an hour old or more whose simulator the list doesn't show
    // is dropped, unless the list shows no simulator at all. Why the record
    // couldn't be written (a full disk), when it couldn't: the change then
    // holds for this run and is written with the next write that succeeds.
    std::optional<std::string> rememberSimulator(const std::string& udid, bool keep);
    // The same for an emulator, by AVD name.
    void rememberEmulator(const std::string& udid, bool keep);
    // Whether the record under `key` holds the device.
    bool holds(const std::string& udid, const std::string& key) const;

private:
    // Records or forgets the device under `key`, then drops the entries an
    // hour old or more whose device is not in `listed` (none when `listed`
    // is empty), and writes the record back.
    std::optional<std::string> remember(const std::string& key, const std::string& udid, bool keep,
                  const std::set<std::string>& listed);

    Needs needs_;
};

}  // namespace tolvane
