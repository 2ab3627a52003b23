/*
 * Passes each request on to the display service client and turns what it throws into a StepFailure
 * carrying the diagnostic text. A cancelled wait is the exception: libraryDiagnostic rethrows it
 * from inside the catch block, before a StepFailure is built, so callers still see the
 * cancellation itself.
 */
#include "StreamControl.h"

#include "StepFailure.h"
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
    try {
        // Awaiting here, inside the try, is what brings a failure of the request to the catch
        // below; handing the awaitable back unawaited would let it pass untranslated.
        co_return co_await client_->startMediaStream(std::move(parameters));
    } catch (...) {
        throw StepFailure(libraryDiagnostic(std::current_exception()));
    }
}

quellink::Awaitable<PropertyList> DisplayControl::status() {
    try {
        co_return co_await client_->status();
    } catch (...) {
        throw StepFailure(libraryDiagnostic(std::current_exception()));
    }
}

quellink::Awaitable<void> DisplayControl::stopAll() {
    try {
        co_await client_->stopAll();
    } catch (...) {
        throw StepFailure("stop stream: " + libraryDiagnostic(std::current_exception()));
    }
}

}  // namespace tolvane::bridge::stream
