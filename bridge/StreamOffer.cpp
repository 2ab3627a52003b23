/*
 * Builds the video offer for a start and makes sense of what comes back. When H.264 alone is
 * wanted, the media blob is taken out of the finished offer, copied at two protobuf levels without
 * the HEVC entry, and wrapped in a new offer. The start answer is read leniently, a missing number
 * becoming JSON null, while failures arrive as diagnostic text and are searched for known markers.
 */
#include "StreamOffer.h"

#include <cstdlib>

#include "ErrorDescription.h"
#include "FailureVocabulary.h"
#include "StepFailure.h"
#include "foundation/Text.h"
#include "protocols/displaystream/Protobuf.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge::stream {

namespace {

namespace negotiation = quellink::displaystream::negotiation;
namespace protobuf = quellink::displaystream::protobuf;

// The offer builders' failures as the start reports them.
template <class Build>
auto offerStep(Build build) {
    try {
        return build();
    } catch (const quellink::QuellinkError& error) {
        throw StepFailure("video offer: " + error.debugText());
    }
}

// The match is exact: an unset variable or "H264" leaves the offer as built. The null test has to
// come first, since a string_view can't be made from a null pointer.
bool onlyH264Wanted() {
    const char* codec = std::getenv("TOLVANE_CODEC");
    return codec && std::string_view(codec) == "h264";
}

// The screen stream description copied, its HEVC payload entry left out
// when asked.
std::vector<std::uint8_t> rebuiltDescription(std::span<const std::uint8_t> description, bool dropHevc) {
    protobuf::Encoder out;
    protobuf::Decoder fields(description);
    while (auto field = fields.nextField()) {
        if (field->isVarint) {
            out.uintField(field->number, field->varint);
            continue;
        }
        if (field->number == 3 && dropHevc) {
            protobuf::Decoder entry(field->bytes);
            // Only the entry's first field is looked at: the entry goes when that is varint field
            // 1 holding the HEVC payload type, and is copied whole when it is anything else or
            // isn't there.
            auto first = entry.nextField();
            if (first && first->number == 1 && first->isVarint && first->varint == negotiation::hevcPayloadType) continue;
        }
        out.bytesField(field->number, field->bytes);
    }
    return std::move(out).take();
}

// Null in gives null out, so lookups can be nested, and a level that is absent or no dictionary
// ends as null without a check at each step.
const PlistDictionary* dictionaryAt(const PlistDictionary* dictionary, std::string_view key) {
    if (!dictionary) return nullptr;
    const PropertyList* value = dictionary->find(key);
    return value ? value->dictionary() : nullptr;
}

std::optional<std::int64_t> integerAt(const PlistDictionary* config, std::string_view key) {
    if (!config) return std::nullopt;
    const PropertyList* value = config->find(key);
    return value ? value->int64() : std::nullopt;
}

nlohmann::json numberOf(std::optional<std::int64_t> value) {
    if (!value) return nullptr;
    if (*value >= 0) return static_cast<std::uint64_t>(*value);
    return *value;
}

// Reads the low 32 bits as four bytes, highest first: 0x34323066 becomes "420f".
nlohmann::json fourCharacterCode(std::optional<std::int64_t> value) {
    if (!value) return nullptr;
    auto low = static_cast<std::uint32_t>(*value);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(low >> 24), static_cast<std::uint8_t>(low >> 16),
                                   static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low)};
    return text::fromBytesLossy(std::span<const std::uint8_t>(bytes, 4));
}

// The text between the first `marker` and the next `end` after it.
std::optional<std::string> between(std::string_view text, std::string_view marker, std::string_view end) {
    std::size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    at += marker.size();
    std::size_t stop = text.find(end, at);
    if (stop == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(at, stop - at));
}

// The first `count` characters (code points) of UTF-8 text.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A UTF-8 continuation byte has the form 10xxxxxx, so any other byte starts a character.
        // With count 2, "aéb" is cut at its third start, byte offset 3, which leaves the three
        // bytes of "aé".
        bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && seen++ == count) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

}  // namespace

std::vector<std::uint8_t> rebuilt(std::span<const std::uint8_t> blob, bool dropHevc) {
    protobuf::Encoder out;
    protobuf::Decoder fields(blob);
    while (auto field = fields.nextField()) {
        if (field->isVarint)
            out.uintField(field->number, field->varint);
        else if (field->number == 5)
            out.bytesField(5, rebuiltDescription(field->bytes, dropHevc));
        else
            out.bytesField(field->number, field->bytes);
    }
    return std::move(out).take();
}

std::vector<std::uint8_t> videoOffer(std::string_view callId, const negotiation::CallInfoBlob& callInfo,
                                     std::uint32_t ssrc, std::int64_t mode) {
    std::vector<std::uint8_t> offer =
        offerStep([&] { return negotiation::buildScreenVideoOfferForMode(callId, callInfo, ssrc, mode); });
    if (!onlyH264Wanted()) return offer;
    std::vector<std::uint8_t> blob = offerStep([&] { return negotiation::answerMediaBlobBytes(offer); });
    // The override is made only on a blob it reproduces exactly.
    if (rebuilt(blob, false) != blob) throw StepFailure("video offer: the media blob can't be copied field by field");
    // The trial copy went through the same two levels with nothing dropped and came out equal, so
    // the HEVC entry is all this copy can lose.
    std::vector<std::uint8_t> h264Only = rebuilt(blob, true);
    return offerStep([&] { return negotiation::buildOfferPlist(callId, callInfo, h264Only, mode); });
}

Negotiated negotiated(const PropertyList& answer, bool standard) {
    const PlistDictionary* config = dictionaryAt(dictionaryAt(answer.dictionary(), "connection"), "streamConfig");
    Negotiated out;
    std::optional<std::int64_t> payloadType = integerAt(config, "TxPayloadType");
    // An answer without a payload type counts as HEVC; a type that is neither of the two known
    // ones gives Codec::Other and a null codec.
    nlohmann::json codec = "hevc";
    if (payloadType && *payloadType == negotiation::h264PayloadType) {
        out.codec = Codec::H264;
        codec = "h264";
    } else if (payloadType && *payloadType != negotiation::hevcPayloadType) {
        out.codec = Codec::Other;
        codec = nullptr;
    }
    out.info = nlohmann::json::object();
    out.info["codec"] = codec;
    out.info["framerate"] = numberOf(integerAt(config, "Framerate"));
    out.info["height"] = numberOf(integerAt(config, "CustomHeight"));
    out.info["maxBitrate"] = numberOf(integerAt(config, "TXMaxBitrate"));
    out.info["minBitrate"] = numberOf(integerAt(config, "TXMinBitrate"));
    // Mode and quality repeat what the caller passed in `standard`; they aren't read from the
    // answer.
    out.info["mode"] = standard ? negotiation::standardVideoMode : negotiation::highQualityVideoMode;
    out.info["payloadType"] = numberOf(payloadType);
    out.info["pixelFormat"] = fourCharacterCode(integerAt(config, "PixelFormat"));
    out.info["quality"] = standard ? "standard" : "high";
    out.info["width"] = numberOf(integerAt(config, "CustomWidth"));
    return out;
}

bool isRefusal(std::string_view text) {
    // Both tests must hold: a device error that classify puts in another class is no refusal, nor
    // is a class 5 text without the marker. The marker may stand anywhere, so a prefix before it
    // does no harm.
    return text.find("CoreDevice(DeviceError(") != std::string_view::npos && session::classify(text) == 5;
}

std::string reason(std::string_view text) {
    if (std::optional<std::string> description = requests::errorDescription(text)) return *description;
    // The backslashes are matched literally, as the quotes stand escaped in the text. A domain of
    // String(\"X\") with a code of Integer(7) gives "X 7"; if either is missing, neither is used.
    std::optional<std::string> domain = between(text, R"(\"domain\": String(\")", R"(\")");
    std::optional<std::string> code = between(text, R"(\"code\": Integer()", ")");
    if (domain && code) return *domain + " " + *code;
    return firstCharacters(text, 160);
}

quellink::xpc::XPCDictionary withTimeout(quellink::xpc::XPCDictionary parameters) {
    parameters.set("timeout", quellink::xpc::XPCObject(std::uint64_t{10}));
    return parameters;
}

}  // namespace tolvane::bridge::stream
