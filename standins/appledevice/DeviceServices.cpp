#include "appledevice/DeviceServices.h"

namespace tolvane::appledevice {

ServiceRegistry& ServiceRegistry::builtIn() {
    static ServiceRegistry registry;
    return registry;
}

void ServiceRegistry::add(DeviceService service) {
    std::lock_guard lock(mutex_);
    auto name = service.name;
    services_.insert_or_assign(std::move(name), std::move(service));
}

std::optional<DeviceService> ServiceRegistry::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto found = services_.find(name);
    if (found == services_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> ServiceRegistry::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, service] : services_) names.push_back(name);
    return names;
}

ServiceRegistration::ServiceRegistration(DeviceService service) {
    ServiceRegistry::builtIn().add(std::move(service));
}

}  // namespace tolvane::appledevice
