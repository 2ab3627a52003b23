#pragma once
// The simulator kit on Linux: "loading" it succeeds for a path that names
// the kit (…/SimulatorKit.framework/SimulatorKit under any developer folder,
// since there is no file to open here) unless faults.json says it is
// missing; any other path fails as the loader would for a file it can't
// find. Its legacy input client sends each raw message as a request to the
// device's legacy input service; the reply is the completion.
#include <functional>
#include <string>
#include <string_view>

#include "private/SimPlatform.h"

namespace tolvane::priv {

class VirtualSimulatorKit : public SimulatorKit {
  public:
    explicit VirtualSimulatorKit(std::function<bool(std::string_view)> isMissing);
    std::optional<std::string> load(const std::string& path) override;
    bool hasLegacyHIDClientClass() override;
    std::shared_ptr<LegacyHIDClient> createLegacyHIDClient(Device& device) override;

  private:
    std::function<bool(std::string_view)> isMissing_;
};

}  // namespace tolvane::priv
