#include "appledevice/DeviceServices.h"

namespace tolvane::appledevice {

ServiceRegistry& ServiceRegistry::builtIn() {
    static ServiceRegistry registry;
    return registry;
}

ServiceRegistration::ServiceRegistration(DeviceService service) {
    ServiceRegistry::builtIn().add(std::move(service));
}

}  // namespace tolvane::appledevice
