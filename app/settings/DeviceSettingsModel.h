#pragma once
// The model behind a device's Settings tab: one per device session. It reads
// the device's settings, simulated location, location scenarios and (for a
// simulator) the host's audio devices through the session's engine, shows
// each change at once and then sends it, and turns every failure into one
// sentence for the tab.
//
// Everything here runs on the main thread; engine calls run on threads of
// their own and come back to the main thread, each holding the model until
// the engine has answered. Two counters sort out overlapping work:
// `changing` keeps reads from overwriting changes still on their way, and
// `changeSerial` lets only the answer of the newest settings change count.
//
//   auto model = DeviceSettingsModel::make(session);
//   watch.on(model->changed, [this] { refresh(); });
//   model->load();
//   model->apply(change, "turn on Reduce Motion");
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceSettings.h"
#include "foundation/Signal.h"
#include "simulator/SimulatedLocation.h"
#include "simulator/SimulatorSettings.h"

namespace tolvane {

class DeviceSession;

class DeviceSettingsModel : public std::enable_shared_from_this<DeviceSettingsModel> {
  public:
    // Reads nothing yet: the tab calls load().
    static std::shared_ptr<DeviceSettingsModel> make(std::shared_ptr<DeviceSession> session);
    DeviceSettingsModel(const DeviceSettingsModel&) = delete;
    DeviceSettingsModel& operator=(const DeviceSettingsModel&) = delete;

    const std::shared_ptr<DeviceSession> session;

    // The device's settings as last read, with the changes on their way laid
    // over them.
    const DeviceSettings& settings() const { return settings_; }
    // Set by the first successful read, for good.
    bool isLoaded() const { return isLoaded_; }
    const std::optional<SimulatedLocation>& location() const { return location_; }
    const std::vector<std::string>& scenarios() const { return scenarios_; }
    const std::vector<HostAudioDevice>& outputs() const { return outputs_; }
    const std::vector<HostAudioDevice>& inputs() const { return inputs_; }
    // The error line the tab shows.
    const std::optional<std::string>& error() const { return error_; }
    // The device said it isn't live yet.
    bool isConnecting() const { return isConnecting_; }
    // Changes (settings or location) whose engine call hasn't ended.
    std::int64_t changing() const { return changing_; }
    // Both lists were read.
    bool listed() const { return listed_; }

    // Told after any of the values above changed (never for an equal value).
    Signal<> changed;

    // Reads the settings and location, and the lists until they were read
    // once; nothing while a change is on its way. `done` runs on the main
    // thread when it has finished. Never fails.
    void load(std::function<void()> done = {});
    // `change` carries only the fields to change; `action` is the phrase
    // that follows "Couldn't " when it fails ("turn on Reduce Motion").
    // Returns at once.
    void apply(const DeviceSettings& change, const std::string& action);
    // Absent clears the simulated location. Returns at once.
    void setLocation(const std::optional<SimulatedLocation>& location, const std::string& action);
    // Reads the file off the main thread and simulates its route, or its one
    // place; `done` runs on the main thread once the location is sent (or
    // the file was refused).
    void simulateGPX(const std::filesystem::path& file, std::function<void()> done = {});

    // The line shown instead of the form while nothing has been read.
    std::optional<std::string> loadingText() const;
    // The position of the text size among DeviceSettings::textSizes.
    std::optional<int> textSizeIndex() const;

  private:
    explicit DeviceSettingsModel(std::shared_ptr<DeviceSession> session);

    template <class T>
    void assign(T& field, T value);
    void afterRead(std::optional<DeviceSettings> read, std::exception_ptr failure,
                   std::function<void()> done);
    void readLists(std::function<void()> done);
    void changeEnded(std::int64_t serial, std::optional<DeviceSettings> answer, std::exception_ptr failure,
                     const std::string& action);
    void locationEnded(std::exception_ptr failure, const std::string& action);
    std::string deviceName() const;
    void trackUse() const;

    DeviceSettings settings_;
    bool isLoaded_ = false;
    std::optional<SimulatedLocation> location_;
    std::vector<std::string> scenarios_;
    std::vector<HostAudioDevice> outputs_;
    std::vector<HostAudioDevice> inputs_;
    std::optional<std::string> error_;
    std::optional<std::string> readError_;  // the sentence of a failed first read; never cleared
    bool isConnecting_ = false;
    std::int64_t changing_ = 0;
    std::int64_t changeSerial_ = 0;
    bool listed_ = false;
};

// The label of a text-size name ("large" → "Large (Default)"); a name
// outside the twelve comes back as it is.
std::string textSizeLabel(std::string_view name);
// "Red/Green (Protanopia)", or with `shortForm` "Red/Green".
std::string colorFilterLabel(DeviceSettings::ColorFilter filter, bool shortForm);

}  // namespace tolvane
