#pragma once
// The virtual iPhone's configuration, device-control and app services over
// its CoreDevice feature service: appearance and accessibility switches it
// keeps, its interface orientation, which turns a step at a time, and its
// installed apps, listed as a stream filtered by the host's options.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreDeviceFeatureService.h"

namespace tolvane::appledevice {

// What the three services read and change; shared with the rest of the
// device and safe from any thread.
class CoreDeviceSettings {
public:
    CoreDeviceSettings();

    // A configuration section as "get<name>" answers it ("reduceMotion" ->
    // {"enabled": false}); an empty array for a section it doesn't keep.
    PropertyList section(const std::string& key) const;
    void setSection(const std::string& key, PropertyList value);

    std::string orientation() const;
    void setOrientation(std::string orientation);
    bool orientationLocked() const;
    void setOrientationLocked(bool locked);

    // The apps, each as the app service lists it.
    std::vector<PlistDictionary> apps() const;
    void setApps(std::vector<PlistDictionary> apps);
    // The installed app with that bundle identifier, if any.
    std::optional<PlistDictionary> app(const std::string& bundle) const;
    // Lists each of these apps that isn't listed yet, after the others.
    void addApps(const std::vector<PlistDictionary>& apps);
    // Keeps the apps in that file from now on, as a phone keeps what is
    // installed on it across restarts: reads the list it holds (true), or
    // starts it with the apps listed now when it holds none (false).
    bool keepAppsIn(std::filesystem::path file);
    // The apps a fresh virtual iPhone has.
    static std::vector<PlistDictionary> defaultApps();
    // One app as the app service lists it: a first-party app under
    // /Applications, a developer's in its own container.
    static PlistDictionary appEntry(const std::string& name, const std::string& bundle, bool firstParty,
                                    bool removable);
    // Where an app's executable lies on the device (its bundle folder and
    // the folder's name without ".app"), as the process list names it.
    static std::string executablePath(const PlistDictionary& app);

private:
    struct State;
    std::shared_ptr<State> state_;
    void saveAppsLocked() const;
};

// Registers the services' actions and features on `service`.
void serveConfiguration(CoreDeviceFeatureService& service, CoreDeviceSettings settings);
// `heldStill`, when given, tells when the device ignores a simulated
// orientation (held upright); `turned` hears each new orientation.
void serveDeviceControl(CoreDeviceFeatureService& service, CoreDeviceSettings settings,
                        std::function<bool()> heldStill = {},
                        std::function<void(const std::string&)> turned = {});
// The app list, whole ("listapps") and streamed ("streamapplist"), which
// sends at most `batch` apps per stream message.
void serveAppService(CoreDeviceFeatureService& service, CoreDeviceSettings settings, std::size_t batch = 4);

}  // namespace tolvane::appledevice
