// CONTRACT STUB: replaced by the real implementation.
#include "apps/AppTarget.h"

#include <stdexcept>

#include "devices/DeviceRecord.h"

namespace tolvane {

AppTarget::AppTarget(std::string udid_, bool isSimulator_) : udid(std::move(udid_)), isSimulator(isSimulator_) {}
AppTarget::AppTarget(const DeviceRecord&) { throw std::logic_error("AppTarget: contract stub"); }
std::string AppTarget::destination() const { throw std::logic_error("AppTarget: contract stub"); }
std::string AppTarget::sdk() const { throw std::logic_error("AppTarget: contract stub"); }
std::optional<std::string> AppTarget::install(const std::string&) const {
    throw std::logic_error("AppTarget: contract stub");
}
void AppTarget::launch(const std::string&) const { throw std::logic_error("AppTarget: contract stub"); }
void AppTarget::uninstall(const std::string&) const { throw std::logic_error("AppTarget: contract stub"); }
std::vector<DeviceCtl::AppInfo> AppTarget::apps() const { throw std::logic_error("AppTarget: contract stub"); }

}  // namespace tolvane
