#pragma once
// The RPPairing framing: JSON messages of remote pairing and of the bridge's
// own tunnel control, each in a frame of the ASCII word "RPPairing", a
// 16-bit big-endian length and the compact JSON text. The socket owns one
// byte stream to the device (a lockdown service connection or a TCP control
// connection) and the sender label written into every envelope; the
// pairing client owns the sequence numbers and passes them in.
//
//   {"message":{"plain":{"_0":<payload>}},"originatedBy":"host","sequenceNumber":5}
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::quellink::remotepairing {

// The frame's magic and its header size.
inline constexpr std::string_view rppairingMagic = "RPPairing";
inline constexpr std::size_t rppairingHeaderSize = 11;
inline constexpr std::size_t rppairingMaxBody = 65535;

class RpPairingSocketProvider {
public:
    virtual ~RpPairingSocketProvider() = default;
    // The plain envelope around the payload, as one frame. Throws Json or Socket.
    virtual Awaitable<void> sendPlain(const PropertyList& payload, std::uint64_t sequenceNumber) = 0;
    // One frame: its "message"."plain"."_0" when there is one, else the whole
    // body. Throws Json (also for a JSON null, which no property list holds) or Socket.
    virtual Awaitable<PropertyList> recvPlain() = 0;
    // The encrypted envelope around the ciphertext's Base64 text.
    virtual Awaitable<void> sendEncrypted(std::span<const std::uint8_t> ciphertext, std::uint64_t sequenceNumber) = 0;
};

class RpPairingSocket : public RpPairingSocketProvider {
public:
    RpPairingSocket(OwnedStream stream, std::string sender = "host");

    Awaitable<void> sendPlain(const PropertyList& payload, std::uint64_t sequenceNumber) override;
    Awaitable<PropertyList> recvPlain() override;
    Awaitable<void> sendEncrypted(std::span<const std::uint8_t> ciphertext, std::uint64_t sequenceNumber) override;

    // Writes one frame with one complete write and flushes. Throws Json for
    // a text over 65,535 bytes, Socket on an I/O error.
    Awaitable<void> sendRppairing(const nlohmann::json& value);

    const std::string& sender() const { return sender_; }
    ReadWrite& stream() { return *stream_; }
    // Gives the stream back; the socket is empty then.
    OwnedStream intoInner() { return std::move(stream_); }

private:
    OwnedStream stream_;
    std::string sender_;
};

namespace rppairing {

// The frame around a JSON text; throws Json for one over 65,535 bytes.
std::vector<std::uint8_t> frame(std::string_view jsonText);
// A property-list value as JSON, keys sorted; data as Base64 text, dates
// and UIDs have no form and throw Json.
nlohmann::json toJson(const PropertyList& value);
// A received body: the parsed JSON as a property list (objects as
// dictionaries in ascending key order). Throws Json for text that doesn't
// parse, nests too deep, or holds a null.
PropertyList parseBody(std::string_view body);
// The value at a path of dictionary keys ({"event", "_0"}), or null.
const PropertyList* find(const PropertyList& value, std::initializer_list<const char*> keys);
// "message"."plain"."_0" of a parsed body, or the whole body.
PropertyList plainPayload(PropertyList body);
// The plain and encrypted envelopes.
nlohmann::json plainEnvelope(const PropertyList& payload, const std::string& sender, std::uint64_t sequenceNumber);
nlohmann::json encryptedEnvelope(std::span<const std::uint8_t> ciphertext, const std::string& sender,
                                 std::uint64_t sequenceNumber);
// The compact text of a value with each dictionary's members in its own
// order (the plaintext of the encrypted form), and its reader, which keeps
// the order of the text. The reader throws InternalError with the parser's message.
std::string orderedJsonText(const PropertyList& value);
PropertyList parseOrderedJson(std::string_view text);

}  // namespace rppairing
}  // namespace tolvane::quellink::remotepairing
