/*
 * The service is looked up in the RSD table first, so a missing one fails before the link is used;
 * then a stream is awaited and moved into the client.
 */
#include "CoreDeviceConnect.h"

#include "StepFailure.h"

namespace tolvane::bridge::requests {

quellink::Awaitable<quellink::coredevice::CoreDeviceServiceClient> coreDevice(std::string_view service, Link& link,
                                                                              const quellink::rsd::RsdHandshake& rsd) {
    if (!rsd.services.contains(std::string(service)))
        throw StepFailure(std::string(service) + " is not available on this device");
    try {
        quellink::OwnedStream stream = co_await rsd.connectStream(service, link);
        co_return co_await quellink::coredevice::CoreDeviceServiceClient::create(std::move(stream));
    } catch (...) {
        // current_exception holds the failure only inside this handler, so its text is built here.
        throw StepFailure(std::string(service) + ": " + libraryDiagnostic(std::current_exception()));
    }
}

}  // namespace tolvane::bridge::requests
