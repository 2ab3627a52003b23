#include "DtxMessage.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "KeyedArchive.h"
#include "foundation/Text.h"
#include "protocols/quellink/DebugText.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::dtx {

namespace {

constexpr std::uint32_t emptyKeyMarker = 10;
constexpr std::uint32_t dictionaryType = 0xF0;
constexpr std::uint32_t auxBufferSize = 0x1F0;

void putU16(ByteString& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putU32(ByteString& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putU64(ByteString& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putBytes(ByteString& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::uint16_t leU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t leU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t leU64(const std::uint8_t* p) {
    return std::uint64_t(leU32(p)) | (std::uint64_t(leU32(p + 4)) << 32);
}

[[noreturn]] void endOfData() {
    throw QuellinkError::socket(IoError(IoError::Kind::UnexpectedEof));
}

// A length-prefixed value: type word, 32-bit length, bytes.
void putSized(ByteString& out, std::uint32_t type, std::span<const std::uint8_t> bytes) {
    putU32(out, type);
    putU32(out, static_cast<std::uint32_t>(bytes.size()));
    putBytes(out, bytes);
}

std::span<const std::uint8_t> textBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The encodings both writers share; `nested` says how a dictionary is
// written (only the top level of an argument list keeps its entries).
void writeValue(const AuxValue& value, ByteString& out, bool topLevel) {
    switch (value.kind()) {
        case AuxValue::Kind::Null: break;
        case AuxValue::Kind::String: putSized(out, 1, textBytes(value.text())); break;
        case AuxValue::Kind::Array: putSized(out, 2, value.bytes()); break;
        case AuxValue::Kind::U32:
            putU32(out, 3);
            putU32(out, value.u32Value());
            break;
        case AuxValue::Kind::I64:
            putU32(out, 6);
            putU64(out, static_cast<std::uint64_t>(value.i64Value()));
            break;
        case AuxValue::Kind::Double: {
            putU32(out, 9);
            std::uint64_t bits;
            double real = value.doubleValue();
            std::memcpy(&bits, &real, sizeof bits);
            putU64(out, bits);
            break;
        }
        case AuxValue::Kind::PrimitiveDictionary: {
            ByteString body;
            if (topLevel) {
                for (const auto& [key, values] : value.entries()) {
                    putU32(body, emptyKeyMarker);
                    writeValue(key, body, false);
                    for (const auto& member : values) writeValue(member, body, false);
                }
            }
            putU32(out, dictionaryType);
            putU32(out, 0);
            putU64(out, body.size());
            putBytes(out, body);
            break;
        }
    }
}

std::string hex32(std::uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

std::string doubleText(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

}  // namespace

ByteString MessageHeader::serialize() const {
    ByteString out;
    out.reserve(messageHeaderSize);
    putU32(out, magic);
    putU32(out, headerLen);
    putU16(out, fragmentId);
    putU16(out, fragmentCount);
    putU32(out, length);
    putU32(out, identifier);
    putU32(out, conversationIndex);
    putU32(out, static_cast<std::uint32_t>(channel));
    putU32(out, expectsReply ? 1 : 0);
    return out;
}

MessageHeader MessageHeader::parse(std::span<const std::uint8_t, messageHeaderSize> bytes) {
    const auto* p = bytes.data();
    MessageHeader header;
    header.magic = leU32(p);
    header.headerLen = leU32(p + 4);
    header.fragmentId = leU16(p + 8);
    header.fragmentCount = leU16(p + 10);
    header.length = leU32(p + 12);
    header.identifier = leU32(p + 16);
    header.conversationIndex = leU32(p + 20);
    header.channel = static_cast<std::int32_t>(leU32(p + 24));
    header.expectsReply = leU32(p + 28) == 1;
    return header;
}

ByteString PayloadHeader::serialize() const {
    ByteString out;
    out.reserve(payloadHeaderSize);
    out.push_back(msgType);
    out.push_back(flagsA);
    out.push_back(flagsB);
    out.push_back(reserved);
    putU32(out, auxLength);
    putU32(out, totalLength);
    putU32(out, flags);
    return out;
}

PayloadHeader PayloadHeader::parse(std::span<const std::uint8_t, payloadHeaderSize> bytes) {
    const auto* p = bytes.data();
    PayloadHeader header;
    header.msgType = p[0];
    header.flagsA = p[1];
    header.flagsB = p[2];
    header.reserved = p[3];
    header.auxLength = leU32(p + 4);
    header.totalLength = leU32(p + 8);
    header.flags = leU32(p + 12);
    return header;
}

AuxValue AuxValue::string(std::string text) {
    AuxValue v;
    v.kind_ = Kind::String;
    v.text_ = std::move(text);
    return v;
}

AuxValue AuxValue::array(ByteString bytes) {
    AuxValue v;
    v.kind_ = Kind::Array;
    v.bytes_ = std::move(bytes);
    return v;
}

AuxValue AuxValue::u32(std::uint32_t value) {
    AuxValue v;
    v.kind_ = Kind::U32;
    v.integer_ = value;
    return v;
}

AuxValue AuxValue::i64(std::int64_t value) {
    AuxValue v;
    v.kind_ = Kind::I64;
    v.integer_ = value;
    return v;
}

AuxValue AuxValue::real(double value) {
    AuxValue v;
    v.kind_ = Kind::Double;
    v.real_ = value;
    return v;
}

AuxValue AuxValue::primitiveDictionary(std::vector<Entry> entries) {
    AuxValue v;
    v.kind_ = Kind::PrimitiveDictionary;
    v.entries_ = std::move(entries);
    return v;
}

AuxValue AuxValue::dtxMethodArgs(std::vector<AuxValue> values) {
    std::vector<Entry> entries;
    entries.emplace_back(AuxValue::null(), std::move(values));
    return primitiveDictionary(std::move(entries));
}

std::optional<std::int64_t> AuxValue::wholeNumber() const {
    if (kind_ == Kind::U32) return u32Value();
    if (kind_ == Kind::I64) return integer_;
    return std::nullopt;
}

std::string AuxValue::debugText() const {
    switch (kind_) {
        case Kind::Null: return "Null";
        case Kind::String: return "String(" + text_ + ")";
        case Kind::Array: {
            auto shown = std::span<const std::uint8_t>(bytes_).first(std::min<std::size_t>(bytes_.size(), 10));
            return "Array(len=" + std::to_string(bytes_.size()) + ", first_bytes=" + debugBytes(shown) + ")";
        }
        case Kind::U32: return "U32(" + std::to_string(u32Value()) + ")";
        case Kind::I64: return "I64(" + std::to_string(integer_) + ")";
        case Kind::Double: return "Double(" + doubleText(real_) + ")";
        case Kind::PrimitiveDictionary: return "PrimitiveDictionary";
    }
    return {};
}

void writePrimitiveValue(const AuxValue& value, ByteString& out) {
    writeValue(value, out, false);
}

ByteString Aux::serialize() const {
    ByteString body;
    for (const auto& value : values) {
        putU32(body, emptyKeyMarker);
        writeValue(value, body, true);
    }
    ByteString out;
    out.reserve(16 + body.size());
    putU32(out, auxBufferSize);
    putU32(out, 0);
    putU32(out, static_cast<std::uint32_t>(body.size()));
    putU32(out, 0);
    putBytes(out, body);
    return out;
}

AuxValue Aux::parsePrimitive(Cursor& cursor) {
    auto type = cursor.readLeU32();
    if (!type) {
        cursor.remaining();
        endOfData();
    }
    auto need = [&](auto value) {
        if (!value) endOfData();
        return *value;
    };
    switch (*type & 0xFF) {
        case 1: {
            auto n = need(cursor.readLeU32());
            auto bytes = need(cursor.read(n));
            std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!text::isValidUTF8(text)) throw QuellinkError::utf8(ByteString(bytes.begin(), bytes.end()));
            return AuxValue::string(std::string(text));
        }
        case 2: {
            auto n = need(cursor.readLeU32());
            auto bytes = need(cursor.read(n));
            return AuxValue::array(ByteString(bytes.begin(), bytes.end()));
        }
        case 3: return AuxValue::u32(need(cursor.readLeU32()));
        case 6: return AuxValue::i64(need(cursor.readLeI64()));
        case 9: {
            auto bits = need(cursor.readLeU64());
            double real;
            std::memcpy(&real, &bits, sizeof real);
            return AuxValue::real(real);
        }
        case 10: return AuxValue::null();
        default: throw dvtError({DvtErrorKind::UnknownAuxValueType, *type, {}, {}});
    }
}

Aux Aux::fromBytes(ByteString bytes) {
    Aux aux;
    if (bytes.empty()) return aux;
    const std::size_t size = bytes.size();
    if (size < 16) throw QuellinkError::notEnoughBytes(size, 16);
    const auto* p = bytes.data();
    if (bytes[0] != dictionaryType) {
        aux.header = {leU32(p), leU32(p + 4), leU32(p + 8), leU32(p + 12)};
        std::size_t pos = 16;
        while (size - pos >= 4) {
            auto type = leU32(p + pos);
            if (type == emptyKeyMarker) {
                pos += 4;
            } else if (type == dictionaryType) {
                if (size - pos < 16) endOfData();
                std::uint64_t length = leU64(p + pos + 8);
                // Received dictionaries are skipped whole, never decoded.
                if (length > size - pos - 16) {
                    auto needed = length > std::numeric_limits<std::size_t>::max() - pos - 16
                                      ? std::numeric_limits<std::size_t>::max()
                                      : pos + 16 + static_cast<std::size_t>(length);
                    throw QuellinkError::notEnoughBytes(size, needed);
                }
                pos += 16 + static_cast<std::size_t>(length);
            } else {
                Cursor cursor(bytes, pos);
                aux.values.push_back(parsePrimitive(cursor));
                pos = cursor.pos();
            }
        }
        return aux;
    }
    std::uint64_t length = leU64(p + 8);
    if (length > size - 16) {
        auto needed = length > std::numeric_limits<std::size_t>::max() - 16 ? std::numeric_limits<std::size_t>::max()
                                                                             : static_cast<std::size_t>(length) + 16;
        throw QuellinkError::notEnoughBytes(size, needed);
    }
    const std::size_t end = static_cast<std::size_t>(length) + 16;
    Cursor cursor(std::span<const std::uint8_t>(bytes).first(end), 16);
    while (cursor.pos() < end) {
        parsePrimitive(cursor);
        aux.values.push_back(parsePrimitive(cursor));
    }
    return aux;
}

std::string Aux::debugText() const {
    std::string out = "Aux { values: [";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i].debugText();
    out += "], header: AuxHeader { buffer_size: " + std::to_string(header.bufferSize) +
           ", unknown: " + std::to_string(header.unknown) + ", aux_size: " + std::to_string(header.auxSize) +
           ", unknown2: " + std::to_string(header.unknown2) + " } }";
    return out;
}

ByteString Message::serialize() const {
    ByteString auxBytes = aux ? aux->serialize() : ByteString();
    ByteString payload = data ? archive(*data) : ByteString();
    PayloadHeader payloadOut = payloadHeader;
    payloadOut.auxLength = static_cast<std::uint32_t>(auxBytes.size());
    payloadOut.totalLength = static_cast<std::uint32_t>(auxBytes.size() + payload.size());
    MessageHeader headerOut = messageHeader;
    headerOut.length = static_cast<std::uint32_t>(auxBytes.size() + payload.size() + payloadHeaderSize);

    ByteString out = headerOut.serialize();
    out.reserve(messageHeaderSize + payloadHeaderSize + auxBytes.size() + payload.size());
    putBytes(out, payloadOut.serialize());
    putBytes(out, auxBytes);
    putBytes(out, payload);
    return out;
}

ByteString Message::buildRawReply(std::int32_t channel, std::uint32_t identifier, std::uint32_t conversationIndex,
                                  std::span<const std::uint8_t> payload) {
    MessageHeader header;
    header.length = static_cast<std::uint32_t>(payload.size() + payloadHeaderSize);
    header.identifier = identifier;
    header.conversationIndex = conversationIndex + 1;
    // Negated in two's complement, as the device numbers its own channels.
    header.channel = (conversationIndex % 2 == 1)
                         ? channel
                         : static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(channel));
    header.expectsReply = false;
    PayloadHeader payloadOut;
    payloadOut.msgType = payload.empty() ? 0 : 3;
    payloadOut.totalLength = static_cast<std::uint32_t>(payload.size());

    ByteString out = header.serialize();
    putBytes(out, payloadOut.serialize());
    putBytes(out, payload);
    return out;
}

std::string Message::debugText() const {
    const auto& h = messageHeader;
    const auto& p = payloadHeader;
    std::string out = "Message {\n";
    out += "    message_header: MessageHeader { magic: " + hex32(h.magic) +
           ", header_len: " + std::to_string(h.headerLen) + ", fragment_id: " + std::to_string(h.fragmentId) +
           ", fragment_count: " + std::to_string(h.fragmentCount) + ", length: " + std::to_string(h.length) +
           ", identifier: " + std::to_string(h.identifier) +
           ", conversation_index: " + std::to_string(h.conversationIndex) +
           ", channel: " + std::to_string(h.channel) + ", expects_reply: " + (h.expectsReply ? "true" : "false") +
           " },\n";
    out += "    payload_header: PayloadHeader { msg_type: " + std::to_string(p.msgType) +
           ", flags_a: " + std::to_string(p.flagsA) + ", flags_b: " + std::to_string(p.flagsB) +
           ", reserved: " + std::to_string(p.reserved) + ", aux_length: " + std::to_string(p.auxLength) +
           ", total_length: " + std::to_string(p.totalLength) + ", flags: " + std::to_string(p.flags) + " },\n";
    out += "    aux: " + (aux ? "Some(" + aux->debugText() + ")" : std::string("None")) + ",\n";
    out += "    data: " + (data ? "Some(" + readableText(*data) + ")" : std::string("None")) + ",\n}";
    return out;
}

}  // namespace tolvane::quellink::dtx
