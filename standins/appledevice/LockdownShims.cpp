#include "appledevice/LockdownShims.h"

#include <utility>

#include "appledevice/DeviceStream.h"
#include "appledevice/TunnelServices.h"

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

LockdownShimRegistration::LockdownShimRegistration(DeviceService service) {
    TunnelService shim;
    shim.name = service.name + ".shim.remote";
    shim.entry = RsdServiceEntry{"com.apple.mobile.lockdown.remote.trusted", 0, false, {}, 1};
    shim.plain = [handler = service.handler](int fd, TunnelContext& context) {
        DeviceStream stream(fd);
        if (!answerRsdCheckin(stream)) return;
        ServiceContext serviceContext{context.device, {}};
        try {
            handler(stream, serviceContext);
        } catch (const std::exception&) {
        }
    };
    TunnelServiceRegistry::builtIn().add(std::move(shim));
    ServiceRegistry::builtIn().add(std::move(service));
}

}  // namespace tolvane::appledevice
