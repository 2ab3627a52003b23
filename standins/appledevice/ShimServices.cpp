/*
 * Turns a lockdown service's handler into a tunnel service that runs it on a connection only after
 * the check-in has been answered.
 */
#include "appledevice/ShimServices.h"

#include "appledevice/DeviceStream.h"

namespace tolvane::appledevice {

bool answerRsdCheckin(DeviceStream& stream) {
    try {
        const auto checkin = stream.readPlist(1024 * 1024);
        const auto* message = checkin ? checkin->dictionary() : nullptr;
        const auto* request = message ? message->find("Request") : nullptr;
        // The type is tested before the text is compared, so a "Request" that isn't a string
        // counts as no check-in.
        if (!request || !request->string() || *request->string() != "RSDCheckin") return false;
        stream.sendPlist(PlistDictionary{{"Request", "RSDCheckin"}});
        stream.sendPlist(PlistDictionary{{"Request", "StartService"}});
        return true;
    } catch (const StreamClosed&) {
        return false;
    }
}

TunnelService shimService(const std::string& lockdownName, ServiceHandler handler) {
    TunnelService service;
    // For example, "com.apple.afc" is listed as "com.apple.afc.shim.remote".
    service.name = lockdownName + shimSuffix;
    service.entry = RsdServiceEntry{"com.apple.mobile.lockdown.remote.untrusted", 0, false, {}, 1};
    service.plain = [handler = std::move(handler)](int fd, TunnelContext& tunnel) {
        DeviceStream stream(fd);
        if (!answerRsdCheckin(stream)) return;
        ServiceContext context{tunnel.device, std::string()};
        // The other side closing the stream is a normal end of the conversation, so it isn't
        // passed on.
        try {
            handler(stream, context);
        } catch (const StreamClosed&) {
        }
    };
    return service;
}

}  // namespace tolvane::appledevice
