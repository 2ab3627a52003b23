// Small lockdown services of the virtual iPhone that hosts keep open
// beside the others.
//
// "com.apple.mobile.notification_proxy" passes Darwin notifications
// between host and device: a host
// observes names ({"Command": "ObserveNotification", "Name": …}) and is
// told of each one posted while it observes ({"Command":
// "RelayNotification", "Name": …}); what a host posts ({"Command":
// "PostNotification", "Name": …}) is posted on the device, so every
// connection observing it hears of it. {"Command": "Shutdown"} is
// answered {"Command": "ProxyDeath"} and the connection ends.
//
// "com.apple.mobile.heartbeat" asks the host whether it is still there:
// {"Command": "Marco", "Interval": 10, …} at once and again each interval
// after the host's {"Command": "Polo"}, until the host leaves.
#include <poll.h>

#include <set>
#include <string>

#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"
#include "appledevice/SyslogRelay.h"

namespace tolvane::appledevice {

namespace {

// The notifications posted on the device, numbered as the log's lines are,
// for each connection to take the ones after those it has seen.
class PostedNotifications : public DeviceLog {};

const std::string* notificationText(const PlistDictionary& message, const char* key) {
    const auto* value = message.find(key);
    return value ? value->string() : nullptr;
}

// Whether the host's next frame can be read now (or it has gone).
bool hostSpoke(DeviceStream& stream, int timeoutMs) {
    if (stream.pending() > 0) return true;
    pollfd watched{stream.fd(), POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) > 0;
}

void serveNotificationProxy(DeviceStream& stream, ServiceContext& context) {
    auto& posted = context.device.part<PostedNotifications>();
    auto cursor = posted.end();
    std::set<std::string> observed;
    for (;;) {
        for (const auto& name : posted.linesFrom(cursor, std::chrono::milliseconds(100)))
            if (observed.count(name)) stream.sendPlist(PlistDictionary{{"Command", "RelayNotification"}, {"Name", name}});
        if (!hostSpoke(stream, 0)) continue;
        const auto message = stream.readPlist();
        if (!message) return;
        const auto* request = message->dictionary();
        const auto* command = request ? notificationText(*request, "Command") : nullptr;
        const auto* name = request ? notificationText(*request, "Name") : nullptr;
        if (!command) continue;
        if (*command == "ObserveNotification" && name) {
            observed.insert(*name);
        } else if (*command == "PostNotification" && name) {
            posted.append(*name);
        } else if (*command == "Shutdown") {
            stream.sendPlist(PlistDictionary{{"Command", "ProxyDeath"}});
            return;
        }
    }
}

constexpr std::int64_t heartbeatSeconds = 10;

void serveHeartbeat(DeviceStream& stream, ServiceContext&) {
    for (;;) {
        stream.sendPlist(
            PlistDictionary{{"Command", "Marco"}, {"Interval", heartbeatSeconds}, {"SupportsSleepyTime", true}});
        if (!stream.readPlist()) return;
        // Until the next beat, the host's leaving (or an early word) ends the wait.
        if (hostSpoke(stream, static_cast<int>(heartbeatSeconds * 1000)) && !stream.readPlist()) return;
    }
}

const LockdownShimRegistration notificationProxy{
    {"com.apple.mobile.notification_proxy", true, serveNotificationProxy}};
const LockdownShimRegistration insecureNotificationProxy{
    {"com.apple.mobile.insecure_notification_proxy", false, serveNotificationProxy, true}};
const LockdownShimRegistration heartbeat{{"com.apple.mobile.heartbeat", true, serveHeartbeat}};

}  // namespace

}  // namespace tolvane::appledevice
