/*
 * Converts a media negotiation message between structs and protobuf bytes, and between those bytes
 * and the zlib-compressed offer. Each message has an encode and a decode function that must agree
 * on field numbers, while nestedField and readFields do the shared nesting and walking. An offer
 * runs from videoOffer through encode to compression in toNegotiatorOffer, and fromNegotiatorOffer
 * goes the opposite way. An answer comes as a property list instead, and parseAnswerMediaBlob
 * decodes the bytes taken from it without inflating them here.
 */
#include "NegotiationBlob.h"

#include "Offers.h"
#include "Protobuf.h"
#include "protocols/quellink/ServiceErrors.h"
#include "foundation/Text.h"

namespace tolvane::quellink::displaystream::negotiation {

namespace {

using protobuf::Decoder;
using protobuf::Encoder;
using protobuf::Field;
using ByteSpan = std::span<const std::uint8_t>;

// Decoded structs own copies of their byte fields, so they don't depend on the input buffer
// staying alive.
std::vector<std::uint8_t> copyOf(ByteSpan bytes) { return {bytes.begin(), bytes.end()}; }

// Walks a message's fields: varints and byte fields to their handlers.
template <class OnVarint, class OnBytes>
void readFields(ByteSpan bytes, OnVarint onVarint, OnBytes onBytes) {
    Decoder decoder(bytes);
    // The walk ends when nextField yields nothing, and what was read by then is kept. A known
    // number with the other wire type reaches the wrong handler and is ignored there.
    while (std::optional<Field> field = decoder.nextField()) {
        if (field->isVarint)
            onVarint(field->number, field->varint);
        else
            onBytes(field->number, field->bytes);
    }
}

// Drops the upper half without an error: 0x100000005 becomes 5.
auto low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// A message as a length-delimited field of its parent.
template <class Value, class Encode>
void nestedField(Encoder& out, std::uint32_t number, const Value& value, Encode encode) {
    // The child is encoded into its own buffer first, because its length has to be written ahead
    // of its bytes.
    Encoder inner;
    encode(inner, value);
    out.bytesField(number, inner.bytes());
}

void encodeHeader(Encoder& out, const NegotiationHeader& header) {
    out.uintField(1, header.field1);
    // Empty text is left out, and decoding then leaves field2 at its default.
    if (!header.field2.empty()) out.stringField(2, header.field2);
    out.uintField(3, header.field3);
    out.uintField(4, header.field4);
    out.uintField(5, header.field5);
    out.uintField(6, header.field6);
}

NegotiationHeader decodeHeader(ByteSpan bytes) {
    NegotiationHeader header;
    readFields(
        bytes,
        [&](std::uint32_t number, std::uint64_t value) {
            // Kept at full width, unlike the other numbers, because videoOffer stores the time
            // from ntpNow here. If a number appears twice in the message, the later value wins.
            if (number == 1) header.field1 = value;
            if (number == 3) header.field3 = low32(value);
            if (number == 4) header.field4 = low32(value);
            if (number == 5) header.field5 = low32(value);
            if (number == 6) header.field6 = low32(value);
        },
        [&](std::uint32_t number, ByteSpan value) {
            if (number == 2) header.field2 = text::fromBytesLossy(value);
        });
    return header;
}

void encodeNumbers(Encoder& out, const NegotiationNumbers& numbers) {
    out.uintField(1, numbers.field1);
    out.uintField(2, numbers.field2);
    out.uintField(3, numbers.field3);
    out.uintField(4, numbers.field4);
    out.uintField(5, numbers.field5);
}

NegotiationNumbers decodeNumbers(ByteSpan bytes) {
    NegotiationNumbers numbers;
    // Field n lives in slot n - 1, so the range check below is what keeps an unknown field number
    // from indexing past the array.
    std::uint32_t* slots[] = {&numbers.field1, &numbers.field2, &numbers.field3, &numbers.field4, &numbers.field5};
    readFields(
        bytes,
        [&](std::uint32_t number, std::uint64_t value) {
            if (number >= 1 && number <= 5) *slots[number - 1] = low32(value);
        },
        [](std::uint32_t, ByteSpan) {});
    return numbers;
}

// Messages of a number in field 1 and bytes in field 2 (the features and
// the encode/decode features).
template <class T>
void encodeNumberAndBytes(Encoder& out, const T& value) {
    out.uintField(1, value.field1);
    if (!value.field2.empty()) out.bytesField(2, value.field2);
}

// nestedField deduces the type of its encoder argument, which the bare name of a function template
// doesn't allow, so this generic lambda stands between them.
constexpr auto numberAndBytes = [](Encoder& out, const auto& value) { encodeNumberAndBytes(out, value); };

// Serves any struct with a 32-bit field1 and a byte vector field2; the caller names the type
// because it can't be deduced from the bytes.
template <class T>
T decodeNumberAndBytes(ByteSpan bytes) {
    T value;
    readFields(
        bytes,
        [&](std::uint32_t number, std::uint64_t v) {
            if (number == 1) value.field1 = low32(v);
        },
        [&](std::uint32_t number, ByteSpan v) {
            if (number == 2) value.field2 = copyOf(v);
        });
    return value;
}

void encodePayload(Encoder& out, const StreamGroupPayload& payload) {
    // The array counts from 0 and the fields from 1, so fields[0] is written as field 1 and
    // fields[7] as field 8. decodePayload reverses the same shift.
    for (std::uint32_t i = 0; i < 8; ++i) out.uintField(i + 1, payload.fields[i]);
    if (!payload.field9.empty()) out.bytesField(9, payload.field9);
    out.uintField(10, payload.field10);
}

StreamGroupPayload decodePayload(ByteSpan bytes) {
    StreamGroupPayload payload;
    readFields(
        bytes,
        [&](std::uint32_t number, std::uint64_t value) {
            if (number >= 1 && number <= 8) payload.fields[number - 1] = low32(value);
            if (number == 10) payload.field10 = low32(value);
        },
        [&](std::uint32_t number, ByteSpan value) {
            if (number == 9) payload.field9 = copyOf(value);
        });
    return payload;
}

void encodeStream(Encoder& out, const StreamGroupStream& stream) {
    for (std::uint32_t i = 0; i < 9; ++i) out.uintField(i + 1, stream.fields[i]);
    if (!stream.field10.empty()) out.bytesField(10, stream.field10);
    if (!stream.field11.empty()) out.bytesField(11, stream.field11);
    // The last four numbers continue after the two byte fields: tail[0] is field 12 and tail[3] is
    // field 15.
    for (std::uint32_t i = 0; i < 4; ++i) out.uintField(i + 12, stream.tail[i]);
}

StreamGroupStream decodeStream(ByteSpan bytes) {
    StreamGroupStream stream;
    readFields(
        bytes,
        [&](std::uint32_t number, std::uint64_t value) {
            if (number >= 1 && number <= 9) stream.fields[number - 1] = low32(value);
            // Field 13, for example, lands in tail[1]; 10 and 11 are left to the bytes handler.
            if (number >= 12 && number <= 15) stream.tail[number - 12] = low32(value);
        },
        [&](std::uint32_t number, ByteSpan value) {
            if (number == 10) stream.field10 = copyOf(value);
            if (number == 11) stream.field11 = copyOf(value);
        });
    return stream;
}

void encodeGroupFeatures(Encoder& out, const StreamGroupFeatures& features) {
    out.uintField(1, features.field1);
    for (const auto& entry : features.features)
        nestedField(out, 2, entry, numberAndBytes);
}

StreamGroupFeatures decodeGroupFeatures(ByteSpan bytes) {
    StreamGroupFeatures features;
    readFields(
        bytes,
        [&](std::uint32_t number, std::uint64_t value) {
            if (number == 1) features.field1 = low32(value);
        },
        [&](std::uint32_t number, ByteSpan value) {
            // Each occurrence adds an entry, so the list keeps the order of the message.
            if (number == 2) features.features.push_back(decodeNumberAndBytes<EncodeDecodeFeatures>(value));
        });
    return features;
}

void encodeGroup(Encoder& out, const StreamGroup& group) {
    out.uintField(1, group.field1);
    for (const auto& payload : group.payloads)
        nestedField(out, 2, payload, encodePayload);
    for (const auto& stream : group.streams)
        nestedField(out, 3, stream, encodeStream);
    // Presence decides, not content: features that are set but hold only defaults are still passed
    // on.
    if (group.features)
        nestedField(out, 4, *group.features, encodeGroupFeatures);
}

StreamGroup decodeGroup(ByteSpan bytes) {
    StreamGroup group;
    readFields(
        bytes,
        [&](std::uint32_t number, std::uint64_t value) {
            if (number == 1) group.field1 = low32(value);
        },
        [&](std::uint32_t number, ByteSpan value) {
            // Payloads and streams accumulate over repeated fields, while a second features field
            // replaces the first.
            if (number == 2) group.payloads.push_back(decodePayload(value));
            if (number == 3) group.streams.push_back(decodeStream(value));
            if (number == 4) group.features = decodeGroupFeatures(value);
        });
    return group;
}

QuellinkError negotiationError(std::string text) {
    return coreDeviceError(CoreDeviceError{CoreDeviceErrorKind::Negotiation, std::move(text)});
}

std::vector<std::uint8_t> textBytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

std::vector<std::uint8_t> MediaNegotiationBlob::encode() const {
    Encoder out;
    // The first three parts are optional and are skipped when unset, which a decoder sees as
    // absent rather than as zero values.
    if (header)
        nestedField(out, 1, *header, encodeHeader);
    if (numbers)
        nestedField(out, 2, *numbers, encodeNumbers);
    if (features)
        nestedField(out, 3, *features, numberAndBytes);
    for (const auto& group : streamGroups)
        nestedField(out, 7, group, encodeGroup);
    // The encoder is given up here, so nothing may be added to it afterwards.
    return std::move(out).take();
}

MediaNegotiationBlob MediaNegotiationBlob::decode(std::span<const std::uint8_t> bytes) {
    MediaNegotiationBlob blob;
    // Varints at this level and byte fields other than 1, 2, 3 and 7 are skipped and not stored,
    // so decoding a message and encoding it again loses them.
    readFields(
        bytes, [](std::uint32_t, std::uint64_t) {},
        [&](std::uint32_t number, ByteSpan value) {
            if (number == 1) blob.header = decodeHeader(value);
            if (number == 2) blob.numbers = decodeNumbers(value);
            if (number == 3) blob.features = decodeNumberAndBytes<NegotiationFeatures>(value);
            if (number == 7) blob.streamGroups.push_back(decodeGroup(value));
        });
    return blob;
}

std::vector<std::uint8_t> MediaNegotiationBlob::toNegotiatorOffer() const { return zlibCompress(encode()); }

MediaNegotiationBlob MediaNegotiationBlob::fromNegotiatorOffer(std::span<const std::uint8_t> bytes) {
    std::string error;
    std::optional<std::vector<std::uint8_t>> inflated = zlibInflate(bytes, &error);
    // Data that doesn't inflate is reported as a negotiation error carrying the reason from
    // zlibInflate; no partial message is returned.
    if (!inflated) throw negotiationError("zlib decompress: " + error);
    return decode(*inflated);
}

MediaNegotiationBlob MediaNegotiationBlob::videoOffer(std::uint32_t ssrc) {
    constexpr std::string_view features = "FLS;VRAE:0;SW:1;";
    MediaNegotiationBlob blob;
    // The time is read on each call, so two offers for the same ssrc can differ. The numbers part
    // stays unset and is left out of the encoded offer.
    blob.header = NegotiationHeader{ntpNow(), {}, 0, 0, 0, 0};
    blob.features = NegotiationFeatures{0, textBytes(features)};
    StreamGroup group;
    group.field1 = 3;
    StreamGroupPayload payload;
    payload.fields[0] = 1;
    // The same 100 stands in the group's feature entry below; change the two together.
    payload.fields[1] = 100;
    group.payloads.push_back(payload);
    StreamGroupStream stream;
    // Indexes are one less than the field numbers, so the ssrc goes out as stream field 4 and
    // 6000000 as field 6. The ssrc is repeated as field 1 of the group's features.
    stream.fields[3] = ssrc;
    stream.fields[5] = 6000000;
    group.streams.push_back(stream);
    group.features = StreamGroupFeatures{ssrc, {EncodeDecodeFeatures{100, textBytes(features)}}};
    blob.streamGroups.push_back(std::move(group));
    return blob;
}

MediaNegotiationBlob parseAnswerMediaBlob(std::span<const std::uint8_t> plist) {
    return MediaNegotiationBlob::decode(mediaBlobData(plist));
}

}  // namespace tolvane::quellink::displaystream::negotiation
