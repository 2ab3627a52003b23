#pragma once
// The negotiation offers of the screen stream: the media blobs (a Protocol
// Buffers message naming the offered formats and a fixed set of
// capabilities), the caller's endpoint information, and the binary
// property list that carries them, its blob compressed with zlib. Every
// byte is fixed here except the SSRC and the time. Also the way back: the
// media blob of such a property list, inflated.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::quellink::displaystream {

namespace protobuf {
class Encoder;
}

namespace negotiation {

using Bytes = std::vector<std::uint8_t>;

// The RTP payload types the screen offer lists.
inline constexpr std::uint32_t h264PayloadType = 123;
inline constexpr std::uint32_t hevcPayloadType = 100;

// The negotiator modes of the offers.
inline constexpr std::int64_t standardVideoMode = 5;
inline constexpr std::int64_t highQualityVideoMode = 7;
inline constexpr std::int64_t audioMode = 6;

// The offer property list's keys, in their order.
inline constexpr std::string_view callIdKey = "avcMediaStreamOptionCallID";
inline constexpr std::string_view mediaBlobKey = "avcMediaStreamNegotiatorMediaBlob";
inline constexpr std::string_view modeKey = "avcMediaStreamNegotiatorMode";
inline constexpr std::string_view endpointInfoKey = "avcMediaStreamOptionRemoteEndpointInfo";

// The caller's endpoint information, by field number.
struct CallInfoBlob {
    std::uint32_t field1 = 0;
    std::uint32_t field2 = 0;
    Bytes field3;
    Bytes field4;
    Bytes field5;
    std::optional<Bytes> field6;
    std::optional<Bytes> field7;

    Bytes encode() const;
    bool operator==(const CallInfoBlob&) const = default;
};

// The 64-bit NTP timestamp of an instant: seconds since 1900 (modulo 2^32)
// above, the fraction below; an instant before 1970 gives 1970's seconds.
std::uint64_t ntpTime(std::chrono::system_clock::time_point when);
std::uint64_t ntpNow();

Bytes buildScreenMediaBlob(std::uint32_t ssrc, std::uint64_t ntp);
Bytes buildAudioMediaBlob(std::uint32_t ssrc, std::uint64_t ntp);
// Appends fields 6 to 18 shared by both media blobs.
void writeBlobTail(protobuf::Encoder& out, std::uint64_t ntp);

// The offer's binary property list; throws QuellinkError (CoreDevice
// Negotiation) when compressing or writing fails.
Bytes buildOfferPlist(std::string_view callId, const CallInfoBlob& callInfo, std::span<const std::uint8_t> mediaBlob,
                      std::int64_t mode);
Bytes buildScreenVideoOffer(std::string_view callId, const CallInfoBlob& callInfo, std::uint32_t ssrc);
Bytes buildScreenVideoOfferForMode(std::string_view callId, const CallInfoBlob& callInfo, std::uint32_t ssrc,
                                   std::int64_t mode);
Bytes buildScreenAudioOfferWithSsrc(std::string_view callId, const CallInfoBlob& callInfo, std::uint32_t ssrc);
// With a random SSRC.
Bytes buildScreenAudioOffer(std::string_view callId, const CallInfoBlob& callInfo);

// A random SSRC: the last four bytes of a fresh version 4 UUID, big-endian.
std::uint32_t randomSsrc();

// The media blob of an offer or answer property list, inflated (returned as
// found when it does not inflate); throws QuellinkError: CoreDevice
// Negotiation "answer plist decode: …", or MissingField naming the blob key.
Bytes answerMediaBlobBytes(std::span<const std::uint8_t> plist);
// The same blob as it was found, not inflated.
Bytes mediaBlobData(std::span<const std::uint8_t> plist);

// The most a blob may inflate to: far above any real blob (a few hundred
// bytes), far below what a hostile stream could make of memory.
inline constexpr std::size_t maxInflatedBlob = 1 << 20;

// zlib helpers of the offers: level-6 zlib stream (throws CoreDevice
// Negotiation "zlib compress: …" / "zlib finish: …"); inflating gives
// nothing when the bytes are no whole zlib stream.
Bytes zlibCompress(std::span<const std::uint8_t> bytes);
std::optional<Bytes> zlibInflate(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

}  // namespace negotiation
}  // namespace tolvane::quellink::displaystream
