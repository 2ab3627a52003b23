#pragma once
// The framing of usbmuxd messages: a 16-byte header of four little-endian
// 32-bit numbers (total length with the header, version, message type, tag)
// followed by a property-list dictionary.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::Usbmux {

constexpr std::size_t headerSize = 16;
// A message announcing this length or more is refused before it is read.
constexpr std::uint32_t lengthLimit = 0x1000000;
constexpr std::uint32_t protocolVersion = 1;
constexpr std::uint32_t plistMessageType = 8;

// One message: the header, then the dictionary as an XML property list.
std::vector<std::uint8_t> encodeMessage(const PlistDictionary& payload, std::uint32_t tag,
                                        std::uint32_t version = protocolVersion,
                                        std::uint32_t messageType = plistMessageType);

// The four numbers of a header (at least 16 bytes at `bytes`).
struct Header {
    std::uint32_t length = 0;  // with the header
    std::uint32_t version = 0;
    std::uint32_t messageType = 0;
    std::uint32_t tag = 0;
};
Header decodeHeader(const std::uint8_t* bytes);

// Cuts messages out of a byte stream however it arrives: whole, in pieces
// or a byte at a time. A header with a length outside 16 ... 16,777,215
// fails with "usbmuxd: bad frame length <length>"; a payload that is no
// property list fails with the reader's PropertyListError, and one that is
// not a dictionary with "usbmuxd: malformed reply". After a failure the
// stream is unusable.
class FrameReader {
public:
    // Takes what arrived; gives every message these bytes completed, in order.
    // Messages that came before a bad frame in the same bytes come out all
    // the same, and the failure is held for the next call; from a failure on,
    // every call fails with it.
    std::vector<PlistDictionary> feed(std::span<const std::uint8_t> bytes);
    // How many more bytes the message under way needs (a header's worth
    // between messages). Blocking readers ask for exactly this much. None
    // once a failure waits, so that such a reader feeds at once and learns.
    std::size_t missing() const;

private:
    // Appends the messages the bytes complete; throws at a bad frame.
    void cut(std::span<const std::uint8_t> bytes, std::vector<PlistDictionary>& messages);

    std::exception_ptr failure_;
    std::vector<std::uint8_t> header_;
    std::optional<std::uint32_t> length_;  // of the message under way, once its header is in
    std::vector<std::uint8_t> payload_;
};

}  // namespace tolvane::Usbmux
