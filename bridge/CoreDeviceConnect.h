#pragma once
// Opening a CoreDevice service that the device's RSD table lists, over the
// session's link: the port, the RemoteXPC handshake and a service client.
#include <string_view>

#include "Link.h"
#include "protocols/quellink/Async.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::bridge::requests {

// Throws StepFailure: "<service> is not available on this device" when the
// table lacks it, "<service>: <diagnostic form>" when opening it fails.
quellink::Awaitable<quellink::coredevice::CoreDeviceServiceClient> coreDevice(std::string_view service, Link& link,
                                                                              const quellink::rsd::RsdHandshake& rsd);

}  // namespace tolvane::bridge::requests
