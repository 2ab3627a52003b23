#include "StreamControl.h"

#include "protocols/displaystream/DisplayServiceClient.h"

namespace tolvane::bridge::stream {

DisplayControl::DisplayControl(std::unique_ptr<quellink::displaystream::DisplayServiceClient> client)
    : client_(std::move(client)) {}
DisplayControl::~DisplayControl() = default;

quellink::Awaitable<std::unique_ptr<DisplayControl>> DisplayControl::connect(Link& link,
                                                                            const quellink::rsd::RsdHandshake& rsd) {
    auto client = co_await rsd.connect<quellink::displaystream::DisplayServiceClient>(link);
    co_return std::make_unique<DisplayControl>(
        std::make_unique<quellink::displaystream::DisplayServiceClient>(std::move(client)));
}

quellink::Awaitable<PropertyList> DisplayControl::start(quellink::xpc::XPCDictionary parameters) {
    co_return co_await client_->startMediaStream(std::move(parameters));
}

quellink::Awaitable<PropertyList> DisplayControl::status() { co_return co_await client_->status(); }

quellink::Awaitable<void> DisplayControl::stopAll() { co_await client_->stopAll(); }

}  // namespace tolvane::bridge::stream
