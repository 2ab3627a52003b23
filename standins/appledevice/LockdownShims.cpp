#include "appledevice/LockdownShims.h"

#include <utility>

#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

LockdownShimRegistration::LockdownShimRegistration(DeviceService service) {
    TunnelServiceRegistry::builtIn().add(shimService(service.name, service.handler));
    ServiceRegistry::builtIn().add(std::move(service));
}

}  // namespace tolvane::appledevice
