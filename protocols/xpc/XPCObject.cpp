#include "XPCObject.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "foundation/Json.h"
#include "foundation/LittleEndian.h"
#include "foundation/Text.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/DebugText.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::xpc {

// ---- XPCDictionary ----

XPCDictionary::XPCDictionary() = default;
XPCDictionary::XPCDictionary(std::initializer_list<Entry> entries) {
    for (const auto& [key, value] : entries) set(key, value);
}
XPCDictionary::XPCDictionary(const XPCDictionary&) = default;
XPCDictionary::XPCDictionary(XPCDictionary&&) noexcept = default;
XPCDictionary& XPCDictionary::operator=(const XPCDictionary&) = default;
XPCDictionary& XPCDictionary::operator=(XPCDictionary&&) noexcept = default;
XPCDictionary::~XPCDictionary() = default;

void XPCDictionary::merge(XPCDictionary other) {
    for (auto& [key, value] : other.mutableEntries()) set(std::move(key), std::move(value));
}

// ---- XPCFileTransfer ----

XPCFileTransfer::XPCFileTransfer(std::uint64_t msgId, XPCObject data)
    : msgId(msgId), data(std::make_unique<XPCObject>(std::move(data))) {}
XPCFileTransfer::XPCFileTransfer(const XPCFileTransfer& other)
    : msgId(other.msgId), data(std::make_unique<XPCObject>(other.data ? *other.data : XPCObject())) {}
XPCFileTransfer::XPCFileTransfer(XPCFileTransfer&&) noexcept = default;
XPCFileTransfer& XPCFileTransfer::operator=(const XPCFileTransfer& other) {
    if (this != &other) {
        msgId = other.msgId;
        data = std::make_unique<XPCObject>(other.data ? *other.data : XPCObject());
    }
    return *this;
}
XPCFileTransfer& XPCFileTransfer::operator=(XPCFileTransfer&&) noexcept = default;
XPCFileTransfer::~XPCFileTransfer() = default;
bool XPCFileTransfer::operator==(const XPCFileTransfer& other) const {
    if (msgId != other.msgId) return false;
    if (!data || !other.data) return !data && !other.data;
    return *data == *other.data;
}

// ---- encoding ----

namespace {

std::size_t xpcPaddingAfter(std::size_t size) { return (4 - size % 4) % 4; }

void xpcPutU32(std::vector<std::uint8_t>& out, std::uint32_t v) { appendLittleEndian(out, v); }
void xpcPutU64(std::vector<std::uint8_t>& out, std::uint64_t v) { appendLittleEndian(out, v); }
void xpcPutZeros(std::vector<std::uint8_t>& out, std::size_t n) { out.insert(out.end(), n, 0); }
void xpcPutTag(std::vector<std::uint8_t>& out, XPCType type) { xpcPutU32(out, static_cast<std::uint32_t>(type)); }

// A text, its NUL and the padding after both.
void xpcPutCString(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    xpcPutZeros(out, xpcPaddingAfter(text.size() + 1));
}

// A container's tag, a place for its byte length and its count. The length
// counts the count and what follows it, so it is filled in once they are
// written (at the offset this answers).
std::size_t xpcOpenContainer(std::vector<std::uint8_t>& out, XPCType type, std::size_t count) {
    xpcPutTag(out, type);
    auto length = out.size();
    xpcPutU32(out, 0);
    xpcPutU32(out, static_cast<std::uint32_t>(count));
    return length;
}

void xpcCloseContainer(std::vector<std::uint8_t>& out, std::size_t length) {
    storeLittleEndian(out.data() + length, static_cast<std::uint32_t>(out.size() - length - 4));
}

// A body: the object magic, the version, the object.
void xpcPutBody(std::vector<std::uint8_t>& out, const XPCObject& object) {
    xpcPutU32(out, objectMagic);
    xpcPutU32(out, objectVersion);
    object.encodeObject(out);
}

}  // namespace

void XPCObject::encodeObject(std::vector<std::uint8_t>& out) const {
    switch (kind()) {
        case Kind::Null: xpcPutTag(out, XPCType::Null); break;
        case Kind::Bool:
            xpcPutTag(out, XPCType::Bool);
            out.push_back(*boolean() ? 1 : 0);
            xpcPutZeros(out, 3);
            break;
        case Kind::Int64:
            xpcPutTag(out, XPCType::Int64);
            xpcPutU64(out, static_cast<std::uint64_t>(*int64()));
            break;
        case Kind::UInt64:
            xpcPutTag(out, XPCType::UInt64);
            xpcPutU64(out, *uint64());
            break;
        case Kind::Double: {
            xpcPutTag(out, XPCType::Double);
            std::uint64_t bits;
            double v = *real();
            std::memcpy(&bits, &v, sizeof bits);
            xpcPutU64(out, bits);
            break;
        }
        case Kind::Date:
            xpcPutTag(out, XPCType::Date);
            xpcPutU64(out, date()->nanosecondsSinceEpoch);
            break;
        case Kind::Data: {
            const auto& bytes = *data();
            xpcPutTag(out, XPCType::Data);
            xpcPutU32(out, static_cast<std::uint32_t>(bytes.size()));
            out.insert(out.end(), bytes.begin(), bytes.end());
            xpcPutZeros(out, xpcPaddingAfter(bytes.size()));
            break;
        }
        case Kind::String: {
            const auto& text = *string();
            xpcPutTag(out, XPCType::String);
            xpcPutU32(out, static_cast<std::uint32_t>(text.size() + 1));
            xpcPutCString(out, text);
            break;
        }
        case Kind::Uuid: {
            xpcPutTag(out, XPCType::Uuid);
            const auto& bytes = uuid()->bytes();
            out.insert(out.end(), bytes.begin(), bytes.end());
            break;
        }
        case Kind::Array: {
            const auto& elements = *array();
            auto length = xpcOpenContainer(out, XPCType::Array, elements.size());
            for (const auto& element : elements) element.encodeObject(out);
            xpcCloseContainer(out, length);
            break;
        }
        case Kind::Dictionary: {
            const auto& entries = *dictionary();
            auto length = xpcOpenContainer(out, XPCType::Dictionary, entries.size());
            for (const auto& [key, value] : entries) {
                xpcPutCString(out, key);
                value.encodeObject(out);
            }
            xpcCloseContainer(out, length);
            break;
        }
        case Kind::FileTransfer: {
            const auto& transfer = *fileTransfer();
            xpcPutTag(out, XPCType::FileTransfer);
            xpcPutU64(out, transfer.msgId);
            (transfer.data ? *transfer.data : XPCObject()).encodeObject(out);
            break;
        }
    }
}

std::vector<std::uint8_t> XPCObject::encode() const {
    std::vector<std::uint8_t> out;
    xpcPutBody(out, *this);
    return out;
}

// ---- decoding ----

namespace {

class XPCObjectReader {
public:
    XPCObjectReader(std::span<const std::uint8_t> bytes, std::size_t& position) : bytes_(bytes), pos_(position) {}

    XPCObject object(int depth) {
        auto tag = u32();
        switch (static_cast<XPCType>(tag)) {
            case XPCType::Null: return XPCObject();
            case XPCType::Bool: {
                auto payload = take(4);
                return XPCObject(payload[0] != 0);
            }
            case XPCType::Int64: return XPCObject(static_cast<std::int64_t>(u64()));
            case XPCType::UInt64: return XPCObject(u64());
            case XPCType::Double: {
                auto bits = u64();
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return XPCObject(v);
            }
            case XPCType::Date: return XPCObject(XPCDate{u64()});
            case XPCType::Data: {
                auto size = u32();
                auto payload = take(size);
                XPCObject::Data bytes(payload.begin(), payload.end());
                skip(xpcPaddingAfter(size));
                return XPCObject(std::move(bytes));
            }
            case XPCType::String: {
                auto size = u32();
                auto payload = take(size);
                auto text = cString(payload);
                skip(xpcPaddingAfter(size));
                return XPCObject(std::move(text));
            }
            case XPCType::Uuid: {
                auto payload = take(16);
                std::array<std::uint8_t, 16> bytes;
                std::copy(payload.begin(), payload.end(), bytes.begin());
                return XPCObject(tolvane::Uuid(bytes));
            }
            case XPCType::Array: {
                u32();  // the byte length, never compared with the elements
                auto count = u32();
                descend(depth);
                XPCObject::Array elements;
                // Every element takes at least its 4-byte tag.
                elements.reserve(std::min<std::size_t>(count, left() / 4));
                for (std::uint32_t i = 0; i < count; ++i) elements.push_back(object(depth + 1));
                return XPCObject(std::move(elements));
            }
            case XPCType::Dictionary: {
                u32();
                auto count = u32();
                descend(depth);
                XPCDictionary entries;
                for (std::uint32_t i = 0; i < count; ++i) {
                    auto key = keyText();
                    skip(xpcPaddingAfter(key.size() + 1));
                    auto value = object(depth + 1);
                    entries.set(std::move(key), std::move(value));
                }
                return XPCObject(std::move(entries));
            }
            case XPCType::FileTransfer: {
                auto msgId = u64();
                descend(depth);
                return XPCObject(XPCFileTransfer(msgId, object(depth + 1)));
            }
        }
        throw QuellinkError::xpc({XpcErrorKind::UnknownXpcType, tag, {}});
    }

private:
    std::size_t left() const { return pos_ >= bytes_.size() ? 0 : bytes_.size() - pos_; }

    [[noreturn]] void endedEarly() {
        pos_ = bytes_.size();
        throw QuellinkError::socket(IoError(IoError::Kind::UnexpectedEof, "failed to fill whole buffer"));
    }

    std::span<const std::uint8_t> take(std::size_t n) {
        if (n > left()) endedEarly();
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    std::uint32_t u32() { return loadLittleEndian<std::uint32_t>(take(4).data()); }
    std::uint64_t u64() { return loadLittleEndian<std::uint64_t>(take(8).data()); }
    // Padding is skipped unchecked: it may be missing at the very end.
    void skip(std::size_t n) { pos_ = std::min(bytes_.size(), pos_ + n); }

    void descend(int depth) {
        if (depth >= XPCObject::maxDepth) throw QuellinkError::xpc({XpcErrorKind::MalformedXpc, 0, {}});
    }

    static std::string cString(std::span<const std::uint8_t> bytes) {
        if (bytes.empty() || bytes.back() != 0) throw invalidCString();
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
        if (text.find('\0') != std::string_view::npos || !text::isValidUTF8(text)) throw invalidCString();
        return std::string(text);
    }

    // The bytes up to and including the next NUL, or to the end.
    std::string keyText() {
        auto rest = bytes_.subspan(std::min(pos_, bytes_.size()));
        auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        std::size_t n = nul == rest.end() ? rest.size() : static_cast<std::size_t>(nul - rest.begin()) + 1;
        return cString(take(n));
    }

    static QuellinkError invalidCString() { return QuellinkError::xpc({XpcErrorKind::InvalidCString, 0, {}}); }

    std::span<const std::uint8_t> bytes_;
    std::size_t& pos_;
};

}  // namespace

XPCObject XPCObject::decodeObject(std::span<const std::uint8_t> bytes, std::size_t& position) {
    return XPCObjectReader(bytes, position).object(0);
}

XPCObject XPCObject::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) throw QuellinkError::notEnoughBytes(bytes.size(), 8);
    if (loadLittleEndian<std::uint32_t>(bytes.data()) != objectMagic) {
        log::warning("Invalid magic for XPCObject");
        throw QuellinkError::xpc({XpcErrorKind::InvalidXpcMagic, 0, {}});
    }
    if (loadLittleEndian<std::uint32_t>(bytes.data() + 4) != objectVersion) {
        log::warning("Unexpected version for XPCObject");
        throw QuellinkError::xpc({XpcErrorKind::UnexpectedXpcVersion, 0, {}});
    }
    std::size_t position = 8;
    return decodeObject(bytes, position);
}

// ---- property lists ----

namespace {

std::string xpcUuidText(const tolvane::Uuid& uuid) { return text::lowercased(uuid.string()); }

constexpr std::uint64_t xpcNanosPerSecond = 1'000'000'000;

}  // namespace

PropertyList XPCObject::toPlist() const {
    switch (kind()) {
        case Kind::Null: return PropertyList(std::string());
        case Kind::Bool: return PropertyList(*boolean());
        case Kind::Int64: return PropertyList(PlistInteger::fromSigned(*int64()));
        case Kind::UInt64: return PropertyList(PlistInteger::fromUnsigned(*uint64()));
        case Kind::Double: return PropertyList(*real());
        case Kind::Date: {
            auto n = date()->nanosecondsSinceEpoch;
            return PropertyList(
                PlistDate{static_cast<std::int64_t>(n / xpcNanosPerSecond), static_cast<std::uint32_t>(n % xpcNanosPerSecond)});
        }
        case Kind::Data: return PropertyList(*data());
        case Kind::String: return PropertyList(*string());
        case Kind::Uuid: return PropertyList(xpcUuidText(*uuid()));
        case Kind::Array: {
            PropertyList::Array out;
            out.reserve(array()->size());
            for (const auto& element : *array()) out.push_back(element.toPlist());
            return PropertyList(std::move(out));
        }
        case Kind::Dictionary: {
            PlistDictionary out;
            for (const auto& [key, value] : *dictionary()) out.set(key, value.toPlist());
            return PropertyList(std::move(out));
        }
        case Kind::FileTransfer: {
            const auto& transfer = *fileTransfer();
            PlistDictionary out;
            out.set("msg_id", PropertyList(PlistInteger::fromSigned(static_cast<std::int64_t>(transfer.msgId))));
            out.set("data", (transfer.data ? *transfer.data : XPCObject()).toPlist());
            return PropertyList(std::move(out));
        }
    }
    return PropertyList(std::string());
}

XPCObject XPCObject::fromPlist(const PropertyList& value) {
    switch (value.kind()) {
        case PropertyList::Kind::boolean: return XPCObject(*value.boolean());
        case PropertyList::Kind::integer: {
            const auto& integer = *value.integer();
            if (auto v = integer.int64()) return XPCObject(*v);
            return XPCObject(*integer.uint64());
        }
        case PropertyList::Kind::real: return XPCObject(*value.real());
        case PropertyList::Kind::string: return XPCObject(*value.string());
        case PropertyList::Kind::data: return XPCObject(*value.data());
        case PropertyList::Kind::array: {
            Array out;
            out.reserve(value.array()->size());
            for (const auto& element : *value.array()) out.push_back(fromPlist(element));
            return XPCObject(std::move(out));
        }
        case PropertyList::Kind::dictionary: {
            XPCDictionary out;
            for (const auto& [key, element] : *value.dictionary()) out.set(key, fromPlist(element));
            return XPCObject(std::move(out));
        }
        case PropertyList::Kind::date: {
            const auto& date = *value.date();
            // Within what unsigned 64-bit nanoseconds hold.
            constexpr auto most = std::numeric_limits<std::uint64_t>::max();
            if (date.seconds < 0 || static_cast<std::uint64_t>(date.seconds) > most / xpcNanosPerSecond ||
                (static_cast<std::uint64_t>(date.seconds) == most / xpcNanosPerSecond &&
                 date.nanoseconds > most % xpcNanosPerSecond)) {
                throw QuellinkError(QuellinkError::Kind::InvalidArgument);
            }
            return XPCObject(XPCDate{static_cast<std::uint64_t>(date.seconds) * xpcNanosPerSecond + date.nanoseconds});
        }
        case PropertyList::Kind::uid: throw QuellinkError(QuellinkError::Kind::InvalidArgument);
    }
    throw QuellinkError(QuellinkError::Kind::InvalidArgument);
}

std::optional<XPCDictionary> XPCObject::toDictionary() && {
    if (auto* map = dictionary()) return std::move(*map);
    return std::nullopt;
}

XPCDictionary XPCObject::intoXpcDict() && {
    if (auto* map = dictionary()) return std::move(*map);
    std::fprintf(stderr, "expected XPCObject::Dictionary, got %s\n", debugText().c_str());
    std::abort();
}

XPCObject toXpcValue(std::string_view text) { return XPCObject(std::string(text)); }

// ---- integers from text ----

namespace {

// Digits only after an optional sign that `allowMinus` permits.
bool xpcDecimalShape(std::string_view text, bool allowMinus) {
    if (!text.empty() && (text[0] == '+' || (allowMinus && text[0] == '-'))) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

template <class T>
std::optional<T> xpcParseDecimal(std::string_view text, bool allowMinus) {
    if (!xpcDecimalShape(text, allowMinus)) return std::nullopt;
    if (text[0] == '+') text.remove_prefix(1);
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> XPCObject::asSignedInteger() const {
    if (auto* v = int64()) return *v;
    if (auto* s = string()) return xpcParseDecimal<std::int64_t>(*s, true);
    return std::nullopt;
}

std::optional<std::uint64_t> XPCObject::asUnsignedInteger() const {
    if (auto* v = uint64()) return *v;
    if (auto* s = string()) return xpcParseDecimal<std::uint64_t>(*s, false);
    return std::nullopt;
}

// ---- debug forms ----

namespace {

std::string xpcDebugDouble(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return formatDouble(v, true);
}

}  // namespace

std::string XPCObject::debugText() const {
    switch (kind()) {
        case Kind::Null: return "Null";
        case Kind::Bool: return *boolean() ? "Bool(true)" : "Bool(false)";
        case Kind::Int64: return fmt::format("Int64({})", *int64());
        case Kind::UInt64: return fmt::format("UInt64({})", *uint64());
        case Kind::Double: return "Double(" + xpcDebugDouble(*real()) + ")";
        case Kind::Date: {
            auto n = date()->nanosecondsSinceEpoch;
            return fmt::format("Date(SystemTime {{ tv_sec: {}, tv_nsec: {} }})", n / xpcNanosPerSecond, n % xpcNanosPerSecond);
        }
        case Kind::Data: return "Data(" + debugBytes(*data()) + ")";
        case Kind::String: return "String(" + debugQuoted(*string()) + ")";
        case Kind::Uuid: return "Uuid(" + xpcUuidText(*uuid()) + ")";
        case Kind::Array: {
            std::string out = "Array([";
            bool first = true;
            for (const auto& element : *array()) {
                if (!first) out += ", ";
                first = false;
                out += element.debugText();
            }
            return out + "])";
        }
        case Kind::Dictionary: {
            std::string out = "Dictionary({";
            bool first = true;
            for (const auto& [key, value] : *dictionary()) {
                if (!first) out += ", ";
                first = false;
                out += debugQuoted(key) + ": " + value.debugText();
            }
            return out + "})";
        }
        case Kind::FileTransfer: {
            const auto& transfer = *fileTransfer();
            return fmt::format("FileTransfer {{ msg_id: {}, data: {} }}", transfer.msgId,
                               transfer.data ? transfer.data->debugText() : "Null");
        }
    }
    return "Null";
}

bool XPCObject::operator==(const XPCObject& other) const { return value_ == other.value_; }

// ---- messages ----

std::vector<std::uint8_t> XPCMessage::encode(std::uint64_t id) const {
    std::vector<std::uint8_t> out;
    xpcPutU32(out, messageMagic);
    xpcPutU32(out, flags);
    if (!message) {
        xpcPutU64(out, 0);
        xpcPutU64(out, id);
        return out;
    }
    // The body is written in place; its length goes in once it is known.
    xpcPutU64(out, 0);
    xpcPutU64(out, id);
    xpcPutBody(out, *message);
    storeLittleEndian(out.data() + 8, static_cast<std::uint64_t>(out.size() - messageHeaderSize));
    return out;
}

XPCMessage XPCMessage::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < messageHeaderSize) throw QuellinkError::notEnoughBytes(bytes.size(), messageHeaderSize);
    if (loadLittleEndian<std::uint32_t>(bytes.data()) != messageMagic) {
        log::warning("XPCMessage magic is invalid.");
        throw QuellinkError::xpc({XpcErrorKind::MalformedXpc, 0, {}});
    }
    XPCMessage out;
    out.flags = loadLittleEndian<std::uint32_t>(bytes.data() + 4);
    auto bodyLength = loadLittleEndian<std::uint64_t>(bytes.data() + 8);
    auto id = loadLittleEndian<std::uint64_t>(bytes.data() + 16);
    const bool debugging = log::enabled(log::Level::debug);
    if (debugging) log::debug(fmt::format("Body_len: {}", bodyLength));
    // Compared without the sum wrapping.
    if (bodyLength > bytes.size() - messageHeaderSize) {
        if (debugging) log::debug(fmt::format("Body length is {}, but received bytes is {}", bodyLength, bytes.size()));
        throw QuellinkError::cdTunnel(CdTunnelError::SizeMismatch);
    }
    if (bodyLength != 0) out.message = XPCObject::decode(bytes.subspan(messageHeaderSize, bodyLength));
    out.messageId = id;
    if (debugging) log::debug("Decoded " + out.debugText());
    return out;
}

std::string XPCMessage::debugText() const {
    struct NamedBit {
        std::uint32_t bit;
        const char* name;
    };
    static constexpr NamedBit named[] = {
        {0x1, "AlwaysSet"}, {0x100, "DataFlag"}, {0x10000, "WantingReply"}, {0x20000, "Reply"}, {0x400000, "InitHandshake"},
    };
    std::string names;
    std::uint32_t rest = flags;
    for (const auto& [bit, name] : named) {
        if (!(flags & bit)) continue;
        if (!names.empty()) names += " | ";
        names += name;
        rest &= ~bit;
    }
    if (rest != 0) {
        if (!names.empty()) names += " | ";
        names += fmt::format("Custom(0x{:X})", rest);
    }
    return fmt::format("XPCMessage {{ flags: [{}], message_id: {}, message: {} }}", names,
                       messageId ? fmt::format("Some({})", *messageId) : std::string("None"),
                       message ? "Some(" + message->debugText() + ")" : std::string("None"));
}

std::uint64_t xpcBodyLen(std::span<const std::uint8_t> bytes) {
    return loadLittleEndian<std::uint64_t>(bytes.data() + 8);
}

}  // namespace tolvane::quellink::xpc
