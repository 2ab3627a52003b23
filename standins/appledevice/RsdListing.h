#pragma once
// Services RSD leaves out of its table although they run, as on a device
// whose build lacks them; tests take one away to see a host do without it:
//   rsd-hide <name>   ok   RSD no longer lists the service (for connections made afterwards)
//   rsd-show <name>   ok   it is listed again
#include <mutex>
#include <set>
#include <string>

namespace tolvane::appledevice {

class RsdListing {
  public:
    bool hidden(const std::string& name) const;
    void setHidden(const std::string& name, bool hidden);

  private:
    mutable std::mutex mutex_;
    std::set<std::string> hidden_;
};

}  // namespace tolvane::appledevice
