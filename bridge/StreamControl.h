#pragma once
// What the screen stream asks of the device's display service: start a
// media stream, the stream server's status, stop all media streams. Each
// failure is a StepFailure whose text is the library error's diagnostic
// form ("stop stream: " before it for a stop), which the stream reads for
// a device's refusal ("CoreDevice(DeviceError(").
#include <memory>

#include "Link.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"
#include "protocols/xpc/RsdHandshake.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::displaystream {
class DisplayServiceClient;
}

namespace tolvane::bridge::stream {

class StreamControl {
public:
    virtual ~StreamControl() = default;
    // The start answer, unread.
    virtual quellink::Awaitable<PropertyList> start(quellink::xpc::XPCDictionary parameters) = 0;
    virtual quellink::Awaitable<PropertyList> status() = 0;
    virtual quellink::Awaitable<void> stopAll() = 0;
};

// The device's display service over a link.
class DisplayControl : public StreamControl {
public:
    // Throws QuellinkError when the service cannot be reached.
    static quellink::Awaitable<std::unique_ptr<DisplayControl>> connect(Link& link,
                                                                        const quellink::rsd::RsdHandshake& rsd);
    explicit DisplayControl(std::unique_ptr<quellink::displaystream::DisplayServiceClient> client);
    ~DisplayControl() override;

    quellink::Awaitable<PropertyList> start(quellink::xpc::XPCDictionary parameters) override;
    quellink::Awaitable<PropertyList> status() override;
    quellink::Awaitable<void> stopAll() override;

private:
    std::unique_ptr<quellink::displaystream::DisplayServiceClient> client_;
};

}  // namespace tolvane::bridge::stream
