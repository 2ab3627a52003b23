#pragma once
// The DTX message of the device's instruments server: a 32-byte message
// header, a 16-byte payload header, an optional auxiliary argument list and
// an optional payload (a keyed archive), all integers little-endian.
//
//   Message call;
//   call.messageHeader.channel = 5;
//   call.data = PropertyList("runningProcesses");
//   auto bytes = call.serialize();
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Cursor.h"

namespace tolvane::quellink::dtx {

using ByteString = std::vector<std::uint8_t>;

inline constexpr std::uint32_t messageMagic = 0x1F3D5B79;
inline constexpr std::size_t messageHeaderSize = 32;
inline constexpr std::size_t payloadHeaderSize = 16;

struct MessageHeader {
    std::uint32_t magic = messageMagic;
    std::uint32_t headerLen = messageHeaderSize;
    std::uint16_t fragmentId = 0;
    std::uint16_t fragmentCount = 1;
    std::uint32_t length = 0;
    std::uint32_t identifier = 0;
    std::uint32_t conversationIndex = 0;
    std::int32_t channel = 0;
    bool expectsReply = false;

    // The 32 bytes on the wire.
    ByteString serialize() const;
    // Reads 32 bytes as they are; `expectsReply` only for the word 1.
    static MessageHeader parse(std::span<const std::uint8_t, messageHeaderSize> bytes);
    bool operator==(const MessageHeader&) const = default;
};

struct PayloadHeader {
    std::uint8_t msgType = 0;
    std::uint8_t flagsA = 0;
    std::uint8_t flagsB = 0;
    std::uint8_t reserved = 0;
    std::uint32_t auxLength = 0;
    std::uint32_t totalLength = 0;
    std::uint32_t flags = 0;

    ByteString serialize() const;
    static PayloadHeader parse(std::span<const std::uint8_t, payloadHeaderSize> bytes);
    bool operator==(const PayloadHeader&) const = default;
};

struct AuxHeader {
    std::uint32_t bufferSize = 0;
    std::uint32_t unknown = 0;
    std::uint32_t auxSize = 0;
    std::uint32_t unknown2 = 0;
    bool operator==(const AuxHeader&) const = default;
};

// One typed argument of a method call.
class AuxValue {
public:
    enum class Kind { Null, String, Array, U32, I64, Double, PrimitiveDictionary };
    // A dictionary entry: a key and the values after it.
    using Entry = std::pair<AuxValue, std::vector<AuxValue>>;

    AuxValue() = default;
    static AuxValue null() { return AuxValue(); }
    static AuxValue string(std::string text);
    static AuxValue array(ByteString bytes);
    static AuxValue u32(std::uint32_t value);
    static AuxValue i64(std::int64_t value);
    static AuxValue real(double value);
    static AuxValue primitiveDictionary(std::vector<Entry> entries);

    // Wraps a whole argument list into one dictionary with a single entry
    // whose key is Null.
    static AuxValue dtxMethodArgs(std::vector<AuxValue> values);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const ByteString& bytes() const { return bytes_; }
    std::uint32_t u32Value() const { return static_cast<std::uint32_t>(integer_); }
    std::int64_t i64Value() const { return integer_; }
    double doubleValue() const { return real_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // The whole number a U32 or an I64 holds; none for every other kind
    // (an archived number included).
    std::optional<std::int64_t> wholeNumber() const;

    // "String(abc)", "Array(len=3, first_bytes=[1, 2, 3])", "U32(7)", "Null" …
    std::string debugText() const;
    bool operator==(const AuxValue&) const = default;

private:
    Kind kind_ = Kind::Null;
    std::string text_;
    ByteString bytes_;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::vector<Entry> entries_;
};

// Appends a value's encoding: a Null writes nothing, a nested dictionary
// is written empty.
void writePrimitiveValue(const AuxValue& value, ByteString& out);

struct Aux {
    std::vector<AuxValue> values;
    // What was read; serialising writes the fixed header instead.
    AuxHeader header;

    ByteString serialize() const;
    // Parses a received argument list. Throws QuellinkError.
    static Aux fromBytes(ByteString bytes);
    // Reads one encoded value at the cursor and moves past it. Throws
    // QuellinkError (the cursor then stands at the end where bytes ran out).
    static AuxValue parsePrimitive(Cursor& cursor);

    std::string debugText() const;
    bool operator==(const Aux&) const = default;
};

struct Message {
    MessageHeader messageHeader;
    PayloadHeader payloadHeader;
    std::optional<Aux> aux;
    // The decoded payload.
    std::optional<PropertyList> data;
    // The payload bytes as received; never written.
    std::optional<ByteString> rawData;

    // The whole message as one unfragmented piece, lengths filled in.
    ByteString serialize() const;
    // A reply carrying an already encoded payload.
    static ByteString buildRawReply(std::int32_t channel, std::uint32_t identifier, std::uint32_t conversationIndex,
                                    std::span<const std::uint8_t> payload);

    // The multi-line rendering of the diagnostic records (no raw data);
    // never throws.
    std::string debugText() const;
};

}  // namespace tolvane::quellink::dtx
