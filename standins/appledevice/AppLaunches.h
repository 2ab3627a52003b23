#pragma once
// The app launches a host asked the virtual iPhone's app service for, with
// the arguments, environment variables and URL they carried, so that tests
// can see what reached the device. The latest few are kept; safe from any
// thread.
//
//   launches   ok [{"arguments":[…],"bundle":"…","environment":{…},"terminateExisting":true,"url":null},…]
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

struct AppLaunch {
    std::string bundle;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool terminateExisting = false;
    std::optional<std::string> url;
    bool operator==(const AppLaunch&) const = default;
};

class AppLaunches {
  public:
    // One launch from the app service's "options" (entries that aren't
    // texts are left out).
    static AppLaunch fromOptions(const std::string& bundle, const PropertyList* options);
    void record(AppLaunch launch);
    std::vector<AppLaunch> all() const;
    nlohmann::json json() const;

  private:
    mutable std::mutex mutex_;
    std::deque<AppLaunch> launches_;
};

class DeviceState;

// Opens an app as a host's launch does, whichever service it came through:
// a running process is ended first when the launch says so, the app comes
// to the front on the screen when the screens have it (showing what the
// launch's URL opens; an app that crashes on launch never does) and its
// process starts; the process id. The launch is recorded.
std::uint32_t openApp(DeviceState& device, AppLaunch launch);

}  // namespace tolvane::appledevice
