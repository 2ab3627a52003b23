#include "appledevice/LockdownShims.h"

#include <utility>

#include "appledevice/DeviceStream.h"

namespace tolvane::appledevice {

bool answerRsdCheckin(DeviceStream& stream) {
    try {
        const auto checkin = stream.readPlist(1024 * 1024);
        const auto* message = checkin ? checkin->dictionary() : nullptr;
        const auto* request = message ? message->find("Request") : nullptr;
        if (!request || !request->string() || *request->string() != "RSDCheckin") return false;
        stream.sendPlist(PlistDictionary{{"Request", "RSDCheckin"}});
        stream.sendPlist(PlistDictionary{{"Request", "StartService"}});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TunnelService shimService(const std::string& lockdownName, ServiceHandler handler) {
    TunnelService shim;
    shim.name = lockdownName + shimSuffix;
    shim.entry = RsdServiceEntry{"com.apple.mobile.lockdown.remote.trusted", 0, false, {}, 1};
    shim.plain = [handler = std::move(handler)](int fd, TunnelContext& context) {
        DeviceStream stream(fd);
        if (!answerRsdCheckin(stream)) return;
        ServiceContext serviceContext{context.device, {}};
        try {
            handler(stream, serviceContext);
        } catch (const std::exception&) {
        }
    };
    return shim;
}

LockdownShimRegistration::LockdownShimRegistration(DeviceService service) {
    TunnelServiceRegistry::builtIn().add(shimService(service.name, service.handler));
    ServiceRegistry::builtIn().add(std::move(service));
}

}  // namespace tolvane::appledevice
