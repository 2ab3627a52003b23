#pragma once
// The small DTX codec the accessibility service is spoken with: whole
// messages read off the stream (fragments joined, lengths checked against a
// limit, compression refused), method calls on the root channel, and
// replies. The byte layout is the instruments library's (its message
// serializer and raw reply writer); only the reading rules are this
// service's own.
//
//   dtx::Frame frame = co_await dtx::readFrame(stream, dtx::frameLimit);
//   if (frame.selector() == "hostAPIVersion") co_await writeAll(stream, dtx::reply(frame, PropertyList(7)));
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocols/dtx/DtxMessage.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink {
class ReadWrite;
class IoError;
}  // namespace tolvane::quellink

namespace tolvane::bridge::dtx {

using quellink::dtx::AuxValue;
using Bytes = std::vector<std::uint8_t>;

// What one message may take, all fragments together: 128 MiB.
inline constexpr std::size_t frameLimit = 134'217'728;

// Message kinds of the payload header's low byte.
inline constexpr std::uint8_t callKind = 2;
inline constexpr std::uint8_t refusalKind = 4;

// One whole received message.
struct Frame {
    Bytes aux;
    Bytes payload;
    std::uint32_t identifier = 0;
    std::uint32_t conversation = 0;
    // The header's channel code, negated when the conversation index is odd.
    std::int32_t channel = 0;
    bool expectsReply = false;
    std::uint8_t kind = 0;

    // The selector of a method call (kind 2, an archived string payload).
    std::optional<std::string> selector() const;
};

// Reads exactly one whole message; throws IoError (framing errors are of
// the invalid-data kind, an early end is the stream's own error).
quellink::Awaitable<Frame> readFrame(quellink::ReadWrite& reader, std::size_t limit);

// One single-fragment call on the root channel; no arguments means no
// auxiliary section at all.
Bytes call(std::uint32_t identifier, const std::string& selector, const std::vector<AuxValue>& arguments,
           bool expectsReply);

// A reply to the frame; an absent value (or one that can't be archived)
// gives an empty reply.
Bytes reply(const Frame& frame, const std::optional<PropertyList>& value);

// An I/O error of the invalid-data kind.
quellink::IoError invalid(const std::string& text);

}  // namespace tolvane::bridge::dtx
