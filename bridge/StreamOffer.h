#pragma once
// The small rules of the screen stream's negotiation: the video offer
// (H.264 only when TOLVANE_CODEC is "h264"), the field-by-field copy of a
// media blob that the override needs, reading the device's start answer
// into the stream information, telling a refusal from other failures, the
// short reason the fallback events quote, and the start's time-out entry.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocols/displaystream/Offers.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::bridge::stream {

enum class Codec { Hevc, H264, Other };

// The video offer's bytes; throws StepFailure "video offer: …".
std::vector<std::uint8_t> videoOffer(std::string_view callId,
                                     const quellink::displaystream::negotiation::CallInfoBlob& callInfo,
                                     std::uint32_t ssrc, std::int64_t mode);
// The blob copied field by field, without the HEVC payload entry when
// `dropHevc` is set.
std::vector<std::uint8_t> rebuilt(std::span<const std::uint8_t> blob, bool dropHevc);

struct Negotiated {
    nlohmann::json info;  // the stream information, keys in alphabetical order
    Codec codec = Codec::Hevc;
};
// The start answer's "connection"/"streamConfig", read.
Negotiated negotiated(const PropertyList& answer, bool standard);

// A device's refusal: its CoreDevice error, which the session's classes
// leave at 5.
bool isRefusal(std::string_view text);
// The error's description, else its domain and code, else its first 160
// characters.
std::string reason(std::string_view text);
// The parameters with "timeout" 10 (in the place it had).
quellink::xpc::XPCDictionary withTimeout(quellink::xpc::XPCDictionary parameters);

}  // namespace tolvane::bridge::stream
