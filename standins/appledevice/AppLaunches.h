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
    void record(const std::string& bundle, const PropertyList* options);
    std::vector<AppLaunch> all() const;
    nlohmann::json json() const;

  private:
    mutable std::mutex mutex_;
    std::deque<AppLaunch> launches_;
};

}  // namespace tolvane::appledevice
