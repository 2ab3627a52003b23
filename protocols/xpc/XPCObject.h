#pragma once
// The XPC wire format that RemoteXPC services speak: the value (`XPCObject`),
// the message record (`XPCMessage`) with its flag bits (`XPCFlag`), their
// exact byte forms both ways, and the conversions to and from property-list
// values. Pure data handling: no I/O, no state. All numbers are
// little-endian.
//
//   XPCDictionary request;
//   request.set("Command", "Hello");
//   auto bytes = XPCMessage(XPCFlag::AlwaysSet | XPCFlag::DataFlag, XPCObject(std::move(request))).encode(1);
//   XPCMessage answer = XPCMessage::decode(received);   // throws QuellinkError
//
// Decoding trusts nothing: every length is checked against the bytes left
// before anything is reserved for it, and nesting deeper than `maxDepth`
// is refused as a malformed message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/InsertionOrderedMap.h"
#include "foundation/Uuid.h"

namespace tolvane {
class PropertyList;
}

namespace tolvane::quellink::xpc {

class XPCObject;

// The 32-bit type tags of the wire format.
enum class XPCType : std::uint32_t {
    Null = 0x1000,
    Bool = 0x2000,
    Int64 = 0x3000,
    UInt64 = 0x4000,
    Double = 0x5000,
    Date = 0x7000,
    Data = 0x8000,
    String = 0x9000,
    Uuid = 0xA000,
    Array = 0xE000,
    Dictionary = 0xF000,
    FileTransfer = 0x1A000,
};

inline constexpr std::uint32_t messageMagic = 0x29B00B92;
inline constexpr std::uint32_t objectMagic = 0x42133742;
inline constexpr std::uint32_t objectVersion = 5;
inline constexpr std::size_t messageHeaderSize = 24;

// A point in time at or after 1970-01-01T00:00:00Z, in nanoseconds (the
// wire form is unsigned, so earlier instants have none).
struct XPCDate {
    std::uint64_t nanosecondsSinceEpoch = 0;
    bool operator==(const XPCDate&) const = default;
};

// Keys in the order they were first inserted; inserting a key again keeps
// its place and replaces its value.
class XPCDictionary : public InsertionOrderedMap<XPCObject> {
public:
    XPCDictionary();
    XPCDictionary(std::initializer_list<Entry> entries);
    XPCDictionary(const XPCDictionary&);
    XPCDictionary(XPCDictionary&&) noexcept;
    XPCDictionary& operator=(const XPCDictionary&);
    XPCDictionary& operator=(XPCDictionary&&) noexcept;
    ~XPCDictionary();

    // Every entry of `other`, in its order, set into this one.
    void merge(XPCDictionary other);
};

// A value of a file-transfer stream: its id and the one object it carries.
// Copies are deep.
struct XPCFileTransfer {
    std::uint64_t msgId = 0;
    std::unique_ptr<XPCObject> data;

    XPCFileTransfer(std::uint64_t msgId, XPCObject data);
    XPCFileTransfer(const XPCFileTransfer& other);
    XPCFileTransfer(XPCFileTransfer&&) noexcept;
    XPCFileTransfer& operator=(const XPCFileTransfer& other);
    XPCFileTransfer& operator=(XPCFileTransfer&&) noexcept;
    ~XPCFileTransfer();
    bool operator==(const XPCFileTransfer& other) const;
};

struct XPCNull {
    bool operator==(const XPCNull&) const = default;
};

class XPCObject {
public:
    enum class Kind { Null, Bool, Int64, UInt64, Double, Date, Data, String, Uuid, Array, Dictionary, FileTransfer };

    using Array = std::vector<XPCObject>;
    using Dictionary = XPCDictionary;
    using Data = std::vector<std::uint8_t>;

    // How deep arrays, dictionaries and file transfers may nest in what is
    // decoded: as deep as JSON and property lists from outside may.
    static constexpr int maxDepth = 512;

    XPCObject() : value_(XPCNull{}) {}
    XPCObject(XPCNull v) : value_(v) {}
    XPCObject(bool v) : value_(v) {}
    // Signed integers become Int64, unsigned ones UInt64.
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    XPCObject(T v) {
        if constexpr (std::is_signed_v<T>)
            value_ = static_cast<std::int64_t>(v);
        else
            value_ = static_cast<std::uint64_t>(v);
    }
    XPCObject(double v) : value_(v) {}
    XPCObject(XPCDate v) : value_(v) {}
    XPCObject(Data v) : value_(std::move(v)) {}
    XPCObject(std::string v) : value_(std::move(v)) {}
    XPCObject(std::string_view v) : value_(std::string(v)) {}
    XPCObject(const char* v) : value_(std::string(v)) {}
    XPCObject(tolvane::Uuid v) : value_(v) {}
    XPCObject(Array v) : value_(std::move(v)) {}
    XPCObject(Dictionary v) : value_(std::move(v)) {}
    XPCObject(XPCFileTransfer v) : value_(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // The value when it is of that kind, else null.
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const std::int64_t* int64() const { return std::get_if<std::int64_t>(&value_); }
    const std::uint64_t* uint64() const { return std::get_if<std::uint64_t>(&value_); }
    const double* real() const { return std::get_if<double>(&value_); }
    const XPCDate* date() const { return std::get_if<XPCDate>(&value_); }
    const Data* data() const { return std::get_if<Data>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const tolvane::Uuid* uuid() const { return std::get_if<tolvane::Uuid>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&value_); }
    const XPCFileTransfer* fileTransfer() const { return std::get_if<XPCFileTransfer>(&value_); }

    // The body bytes: object magic, version 5, the object serialized.
    std::vector<std::uint8_t> encode() const;
    // Appends the serialized object (tag and payload).
    void encodeObject(std::vector<std::uint8_t>& out) const;
    // The root object of a body; bytes after it are ignored.
    static XPCObject decode(std::span<const std::uint8_t> bytes);
    // Reads one serialized object at `position` and moves it past the
    // object. Bytes that end early fail with the Socket error (unexpected
    // end of data) and leave `position` at the end.
    static XPCObject decodeObject(std::span<const std::uint8_t> bytes, std::size_t& position);

    // The equivalent property-list value.
    PropertyList toPlist() const;
    // A property-list value as XPC. Integers above the signed 64-bit range
    // become UInt64 and dates from 1970 on become Date; UIDs and earlier
    // dates have no XPC form and fail with InvalidArgument.
    static XPCObject fromPlist(const PropertyList& value);

    // The map of a Dictionary, else nothing.
    std::optional<Dictionary> toDictionary() &&;
    // The map of a Dictionary, for merging into one being built. Any other
    // variant is a programming error and ends the program.
    Dictionary intoXpcDict() &&;

    // An Int64's value, or a String holding a decimal signed 64-bit number
    // ("+"/"-" then digits only); nothing otherwise (a UInt64 included).
    std::optional<std::int64_t> asSignedInteger() const;
    // A UInt64's value, or a String holding a decimal unsigned 64-bit
    // number ("+" then digits only); nothing otherwise (an Int64 included).
    std::optional<std::uint64_t> asUnsignedInteger() const;

    // The variant name with its content: String("a"), Dictionary({"k": Bool(true)}),
    // FileTransfer { msg_id: 1, data: Null }.
    std::string debugText() const;

    bool operator==(const XPCObject& other) const;

private:
    std::variant<XPCNull, bool, std::int64_t, std::uint64_t, double, XPCDate, Data, std::string, tolvane::Uuid,
                 Array, Dictionary, XPCFileTransfer>
        value_;
};

// Text as an XPC string (a copy).
XPCObject toXpcValue(std::string_view text);

// A message flag, or `Custom` holding any 32-bit combination. Or-assigning
// two flags turns the left one into `Custom` with both bit values.
class XPCFlag {
public:
    // Each name's value is its bit, so a name used where flags are
    // expected (XPCMessage(XPCFlag::InitHandshake | XPCFlag::AlwaysSet))
    // gives the right bits.
    enum Name : std::uint32_t {
        Custom = 0,
        AlwaysSet = 0x1,
        DataFlag = 0x100,
        WantingReply = 0x10000,
        Reply = 0x20000,
        FileTransferRequest = 0x100000,
        FileTransferResponse = 0x200000,
        InitHandshake = 0x400000,
    };

    constexpr XPCFlag(Name name) : name_(name), bits_(bitsOf(name)) {}
    static constexpr XPCFlag custom(std::uint32_t bits) { return XPCFlag(Custom, bits); }

    constexpr Name name() const { return name_; }
    constexpr std::uint32_t bits() const { return bits_; }
    constexpr operator std::uint32_t() const { return bits_; }

    constexpr XPCFlag& operator|=(XPCFlag other) {
        bits_ |= other.bits_;
        name_ = Custom;
        return *this;
    }
    constexpr bool operator==(const XPCFlag&) const = default;

private:
    constexpr XPCFlag(Name name, std::uint32_t bits) : name_(name), bits_(bits) {}
    static constexpr std::uint32_t bitsOf(Name name) { return static_cast<std::uint32_t>(name); }
    Name name_;
    std::uint32_t bits_;
};

struct XPCMessage {
    std::uint32_t flags = 0;
    // Absent when the body length is 0.
    std::optional<XPCObject> message;
    // Set from the header when decoding; encode() takes the id as argument.
    std::optional<std::uint64_t> messageId;

    XPCMessage() = default;
    XPCMessage(std::uint32_t flags, std::optional<XPCObject> message = std::nullopt,
               std::optional<std::uint64_t> messageId = std::nullopt)
        : flags(flags), message(std::move(message)), messageId(messageId) {}

    // Header and body bytes, with `messageId` in the header.
    std::vector<std::uint8_t> encode(std::uint64_t messageId) const;
    // A message from the start of `bytes`, which may run on past it. Too
    // few bytes fail with NotEnoughBytes (under 24) or CdTunnel SizeMismatch
    // (header whole, body not yet): a reader waits for more on either.
    static XPCMessage decode(std::span<const std::uint8_t> bytes);

    // "XPCMessage { flags: [AlwaysSet | DataFlag], message_id: Some(1), message: None }"
    std::string debugText() const;
};

// The body length field of a header (`bytes` of at least 16).
std::uint64_t xpcBodyLen(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::quellink::xpc
