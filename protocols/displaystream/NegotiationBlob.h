#pragma once
// A structured model of a media negotiation blob: its header, numbers and
// features, and its stream groups of payloads, streams and encode/decode
// features; encoded to and decoded from the Protocol Buffers form, and
// converted to and from the zlib form an offer carries. Decoding never
// fails: what cannot be read is left out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::quellink::displaystream::negotiation {

struct NegotiationHeader {
    std::uint64_t field1 = 0;
    std::string field2;
    std::uint32_t field3 = 0;
    std::uint32_t field4 = 0;
    std::uint32_t field5 = 0;
    std::uint32_t field6 = 0;
    bool operator==(const NegotiationHeader&) const = default;
};

struct NegotiationNumbers {
    std::uint32_t field1 = 0;
    std::uint32_t field2 = 0;
    std::uint32_t field3 = 0;
    std::uint32_t field4 = 0;
    std::uint32_t field5 = 0;
    bool operator==(const NegotiationNumbers&) const = default;
};

struct NegotiationFeatures {
    std::uint32_t field1 = 0;
    std::vector<std::uint8_t> field2;
    bool operator==(const NegotiationFeatures&) const = default;
};

struct StreamGroupPayload {
    // Fields 1 to 8, then 10.
    std::uint32_t fields[8] = {};
    std::vector<std::uint8_t> field9;
    std::uint32_t field10 = 0;
    bool operator==(const StreamGroupPayload&) const = default;
};

struct StreamGroupStream {
    // Fields 1 to 9.
    std::uint32_t fields[9] = {};
    std::vector<std::uint8_t> field10;
    std::vector<std::uint8_t> field11;
    // Fields 12 to 15.
    std::uint32_t tail[4] = {};
    bool operator==(const StreamGroupStream&) const = default;
};

struct EncodeDecodeFeatures {
    std::uint32_t field1 = 0;
    std::vector<std::uint8_t> field2;
    bool operator==(const EncodeDecodeFeatures&) const = default;
};

struct StreamGroupFeatures {
    std::uint32_t field1 = 0;
    std::vector<EncodeDecodeFeatures> features;
    bool operator==(const StreamGroupFeatures&) const = default;
};

struct StreamGroup {
    std::uint32_t field1 = 0;
    std::vector<StreamGroupPayload> payloads;
    std::vector<StreamGroupStream> streams;
    std::optional<StreamGroupFeatures> features;
    bool operator==(const StreamGroup&) const = default;
};

struct MediaNegotiationBlob {
    std::optional<NegotiationHeader> header;
    std::optional<NegotiationNumbers> numbers;
    std::optional<NegotiationFeatures> features;
    std::vector<StreamGroup> streamGroups;

    std::vector<std::uint8_t> encode() const;
    static MediaNegotiationBlob decode(std::span<const std::uint8_t> bytes);
    // The encoding as a level-6 zlib stream; throws QuellinkError.
    std::vector<std::uint8_t> toNegotiatorOffer() const;
    // Inflates and decodes; throws QuellinkError ("zlib decompress: …").
    static MediaNegotiationBlob fromNegotiatorOffer(std::span<const std::uint8_t> bytes);
    // The stock video offer for an SSRC, stamped with the current NTP time.
    static MediaNegotiationBlob videoOffer(std::uint32_t ssrc);

    bool operator==(const MediaNegotiationBlob&) const = default;
};

// The media blob of an answer property list, decoded without inflating;
// throws QuellinkError.
MediaNegotiationBlob parseAnswerMediaBlob(std::span<const std::uint8_t> plist);

}  // namespace tolvane::quellink::displaystream::negotiation
