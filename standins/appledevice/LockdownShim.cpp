#include "appledevice/LockdownShim.h"

#include "appledevice/DeviceState.h"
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

LockdownServiceRegistration::LockdownServiceRegistration(DeviceService service) {
    auto handler = service.handler;
    TunnelServiceRegistry::builtIn().add(TunnelService{
        service.name + shimSuffix,
        {"com.apple.mobile.lockdown.remote.trusted", 0, false, {}, 1},
        {},
        [handler](int fd, TunnelContext& context) {
            DeviceStream stream(fd);
            if (!answerRsdCheckin(stream)) return;
            ServiceContext serviceContext{context.device, {}};
            try {
                handler(stream, serviceContext);
            } catch (const std::exception&) {
                // The host went away; the connection ends with the handler.
            }
        },
        false});
    ServiceRegistry::builtIn().add(std::move(service));
}

}  // namespace tolvane::appledevice
