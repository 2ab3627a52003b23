/*
 * Wraps a lockdown service's handler as a plain tunnel service: each connection has to pass the
 * check-in before the handler gets the stream.
 */
#include "appledevice/ServiceShim.h"

#include "appledevice/DeviceStream.h"

namespace tolvane::appledevice {

bool answerRsdCheckin(DeviceStream& stream) {
    try {
        const auto checkin = stream.readPlist(1024 * 1024);
        const auto* dictionary = checkin ? checkin->dictionary() : nullptr;
        const auto* request = dictionary ? dictionary->find("Request") : nullptr;
        // A message that is absent, isn't a dictionary or has no text under "Request" fails here,
        // with nothing sent.
        if (!request || !request->string() || *request->string() != "RSDCheckin") return false;
        // Both answers go out before the function returns true, so the handler's first write can't
        // come ahead of them.
        stream.sendPlist(PlistDictionary{{"Request", "RSDCheckin"}});
        stream.sendPlist(PlistDictionary{{"Request", "StartService"}});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TunnelService shimService(const std::string& lockdownName, ServiceHandler handler) {
    return TunnelService{lockdownName + ".shim.remote",
                         {"com.apple.mobile.lockdown.remote.trusted", 0, false, {}, 1},
                         {},
                         [handler = std::move(handler)](int fd, TunnelContext& context) {
                             DeviceStream stream(fd);
                             if (!answerRsdCheckin(stream)) return;
                             ServiceContext service{context.device, std::string()};
                             // An exception from the handler ends this connection and goes no
                             // further.
                             try {
                                 handler(stream, service);
                             } catch (const std::exception&) {
                             }
                         },
                         false};
}

}  // namespace tolvane::appledevice
