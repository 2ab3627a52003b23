#include "StreamOffer.h"

#include "StepFailure.h"

namespace tolvane::bridge::stream {

std::vector<std::uint8_t> videoOffer(std::string_view callId,
                                     const quellink::displaystream::negotiation::CallInfoBlob& callInfo,
                                     std::uint32_t ssrc, std::int64_t mode) {
    return quellink::displaystream::negotiation::buildScreenVideoOfferForMode(callId, callInfo, ssrc, mode);
}

std::vector<std::uint8_t> rebuilt(std::span<const std::uint8_t> blob, bool) { return {blob.begin(), blob.end()}; }

Negotiated negotiated(const PropertyList&, bool) { return {}; }

bool isRefusal(std::string_view) { return false; }

std::string reason(std::string_view text) { return std::string(text); }

quellink::xpc::XPCDictionary withTimeout(quellink::xpc::XPCDictionary parameters) {
    parameters.set("timeout", std::uint64_t{10});
    return parameters;
}

}  // namespace tolvane::bridge::stream
