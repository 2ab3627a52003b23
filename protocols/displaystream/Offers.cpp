#include "Offers.h"

#include <zlib.h>

#include <array>
#include <cstring>

#include "Protobuf.h"
#include "foundation/Uuid.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::displaystream::negotiation {

namespace {

QuellinkError negotiationFailure(std::string text) {
    return coreDeviceError(CoreDeviceError{CoreDeviceErrorKind::Negotiation, std::move(text)});
}


// One format description of a payload entry: field 2 holding 1, the
// number, 50115 and 0.
void formatDesc(protobuf::Encoder& entry, std::uint64_t number) {
    protobuf::Encoder desc;
    desc.uintField(1, 1);
    desc.uintField(2, number);
    desc.uintField(3, 50115);
    desc.uintField(4, 0);
    entry.bytesField(2, desc.bytes());
}

Bytes h264Entry() {
    protobuf::Encoder entry;
    entry.uintField(1, h264PayloadType);
    for (std::uint64_t number : {1, 2, 1, 2}) formatDesc(entry, number);
    entry.stringField(3, "FLS;SW:1;");
    entry.uintField(4, 1);
    return std::move(entry).take();
}

Bytes hevcEntry() {
    protobuf::Encoder entry;
    entry.uintField(1, hevcPayloadType);
    for (std::uint64_t number : {1, 2}) formatDesc(entry, number);
    entry.stringField(3, "FLS;MS:-1;LF:-1;LTR;CABAC;POS:0;EOD:1;HTS:2;RR:3;AR:16/9,5/8;XR:16/9,5/8;");
    entry.uintField(4, 14);
    return std::move(entry).take();
}

struct Param {
    std::uint64_t first;
    std::uint64_t second;
    std::optional<std::uint64_t> third;
};

constexpr std::array<Param, 10> blobParams{{
    {0, 20000000, 0x18000},
    {4074, 0, 0x4000},
    {0, 60000000, 0x40000},
    {0, 40000000, 0x3000},
    {16, 4100, std::nullopt},
    {0, 6000000, 0x20000},
    {4, 6500, std::nullopt},
    {0, 100000000, 0x100000},
    {1, 299, std::nullopt},
    {0, 75000000, 0x80000},
}};

}  // namespace

Bytes CallInfoBlob::encode() const {
    protobuf::Encoder out;
    out.uintField(1, field1);
    out.uintField(2, field2);
    out.bytesField(3, field3);
    out.bytesField(4, field4);
    out.bytesField(5, field5);
    if (field6) out.bytesField(6, *field6);
    if (field7) out.bytesField(7, *field7);
    return std::move(out).take();
}

std::uint64_t ntpTime(std::chrono::system_clock::time_point when) {
    constexpr std::uint64_t epochOffset = 2208988800ULL;
    auto since = when.time_since_epoch();
    if (since < std::chrono::system_clock::duration::zero()) return epochOffset << 32;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    std::uint64_t high = (static_cast<std::uint64_t>(seconds.count()) + epochOffset) & 0xffffffffULL;
    std::uint64_t low = (static_cast<std::uint64_t>(nanos) << 32) / 1000000000ULL;
    return (high << 32) | low;
}

std::uint64_t ntpNow() { return ntpTime(std::chrono::system_clock::now()); }

void writeBlobTail(protobuf::Encoder& out, std::uint64_t ntp) {
    out.stringField(6, "Viceroy 1.7.0");
    out.uintField(8, 0);
    protobuf::Encoder params;
    for (const Param& param : blobParams) {
        protobuf::Encoder entry;
        entry.uintField(1, param.first);
        entry.uintField(2, param.second);
        if (param.third) entry.uintField(3, *param.third);
        params.bytesField(9, entry.bytes());
    }
    out.bytesField(9, params.bytes());
    out.uintField(13, ntp);
    out.uintField(14, 2);
    out.uintField(16, 0);
    out.uintField(18, 1);
}

Bytes buildScreenMediaBlob(std::uint32_t ssrc, std::uint64_t ntp) {
    protobuf::Encoder description;
    description.uintField(1, ssrc);
    description.uintField(2, 0);
    description.bytesField(3, h264Entry());
    description.bytesField(3, hevcEntry());
    description.uintField(7, 1);
    description.uintField(8, 63);
    description.uintField(12, 1);
    protobuf::Encoder out;
    out.uintField(1, 1);
    out.uintField(2, 1);
    out.bytesField(5, description.bytes());
    writeBlobTail(out, ntp);
    return std::move(out).take();
}

Bytes buildAudioMediaBlob(std::uint32_t ssrc, std::uint64_t ntp) {
    protobuf::Encoder description;
    description.uintField(1, ssrc);
    description.uintField(2, 0);
    description.uintField(3, 0);
    description.uintField(4, 24191);
    description.uintField(5, 0);
    description.uintField(6, 0);
    protobuf::Encoder out;
    out.uintField(1, 1);
    out.uintField(2, 1);
    out.bytesField(3, description.bytes());
    writeBlobTail(out, ntp);
    return std::move(out).take();
}

Bytes zlibCompress(std::span<const std::uint8_t> bytes) {
    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK)
        throw negotiationFailure(std::string("zlib compress: ") + (stream.msg ? stream.msg : "deflateInit failed"));
    Bytes out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    if (result != Z_STREAM_END) {
        std::string message = stream.msg ? stream.msg : "deflate did not finish";
        deflateEnd(&stream);
        throw negotiationFailure("zlib finish: " + message);
    }
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::optional<Bytes> zlibInflate(std::span<const std::uint8_t> bytes, std::string* error) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        if (error) *error = "inflateInit failed";
        return std::nullopt;
    }
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    Bytes out;
    std::array<std::uint8_t, 16384> chunk{};
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
        if (out.size() > maxInflatedBlob) {
            result = Z_MEM_ERROR;
            break;
        }
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            result = Z_BUF_ERROR;  // cut off
            break;
        }
    }
    if (result != Z_STREAM_END) {
        if (error)
            *error = result == Z_MEM_ERROR ? "the blob inflates beyond its limit"
                     : stream.msg         ? stream.msg
                                          : "incomplete or invalid zlib stream";
        inflateEnd(&stream);
        return std::nullopt;
    }
    inflateEnd(&stream);
    return out;
}

Bytes buildOfferPlist(std::string_view callId, const CallInfoBlob& callInfo, std::span<const std::uint8_t> mediaBlob,
                      std::int64_t mode) {
    Bytes compressed = zlibCompress(mediaBlob);
    PlistDictionary offer;
    offer.set(std::string(callIdKey), PropertyList(std::string(callId)));
    offer.set(std::string(mediaBlobKey), PropertyList(std::move(compressed)));
    offer.set(std::string(modeKey), PropertyList(mode));
    offer.set(std::string(endpointInfoKey), PropertyList(callInfo.encode()));
    try {
        return PropertyList(std::move(offer)).binary();
    } catch (const std::exception& error) {
        throw negotiationFailure(std::string("offer plist encode: ") + error.what());
    }
}

Bytes buildScreenVideoOfferForMode(std::string_view callId, const CallInfoBlob& callInfo, std::uint32_t ssrc,
                                   std::int64_t mode) {
    return buildOfferPlist(callId, callInfo, buildScreenMediaBlob(ssrc, ntpNow()), mode);
}

Bytes buildScreenVideoOffer(std::string_view callId, const CallInfoBlob& callInfo, std::uint32_t ssrc) {
    return buildScreenVideoOfferForMode(callId, callInfo, ssrc, standardVideoMode);
}

Bytes buildScreenAudioOfferWithSsrc(std::string_view callId, const CallInfoBlob& callInfo, std::uint32_t ssrc) {
    return buildOfferPlist(callId, callInfo, buildAudioMediaBlob(ssrc, ntpNow()), audioMode);
}

std::uint32_t randomSsrc() {
    const auto uuid = tolvane::Uuid::random();
    const auto& bytes = uuid.bytes();
    return (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) | (std::uint32_t{bytes[14]} << 8) |
           std::uint32_t{bytes[15]};
}

Bytes buildScreenAudioOffer(std::string_view callId, const CallInfoBlob& callInfo) {
    return buildScreenAudioOfferWithSsrc(callId, callInfo, randomSsrc());
}

Bytes mediaBlobData(std::span<const std::uint8_t> plist) {
    PropertyList parsed;
    try {
        parsed = PropertyList::read(plist);
    } catch (const std::exception& error) {
        throw negotiationFailure(std::string("answer plist decode: ") + error.what());
    }
    const PlistDictionary* top = parsed.dictionary();
    const PropertyList* blob = top ? top->find(mediaBlobKey) : nullptr;
    const PropertyList::Data* data = blob ? blob->data() : nullptr;
    if (!data) throw coreDeviceError(CoreDeviceError{CoreDeviceErrorKind::MissingField, std::string(mediaBlobKey)});
    return *data;
}

Bytes answerMediaBlobBytes(std::span<const std::uint8_t> plist) {
    Bytes data = mediaBlobData(plist);
    if (std::optional<Bytes> inflated = zlibInflate(data)) return std::move(*inflated);
    return data;
}

}  // namespace tolvane::quellink::displaystream::negotiation
